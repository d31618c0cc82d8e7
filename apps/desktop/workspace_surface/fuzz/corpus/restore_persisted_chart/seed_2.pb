‚Ý"¯R¬
brushable_area
macd

stochastic
atr
	bollinger

ema_ribbon
wma
ema
vwap
sma
rsi

volume
sma
ema"€€0ÿÿÿÿ")R'
candles[{"id":1,"kind":"circle"}]0