‚©"¤RŸ
linea[{"id":7,"kind":"trend_line","pane_index":0,"points":[[1.5,100.0],{"logical":2,"price":101.25}]}]

volume
sma
nope
rsi"	A ¬*0