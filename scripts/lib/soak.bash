# shellcheck shell=bash disable=SC2154,SC2034
# (sourced by scripts/window-tests, whose variables it reads and sets)
# The soak check of scripts/window-tests, sourced by it (its helpers:
# start_xvfb, start_program, screenshot, press_at, keys, rest, fail, ...).
#
# The program on the generated market at the wall clock's pace, driven for
# TORVELANE_SOAK_MINUTES (3) as a trader spends a session: rounds of a new
# tabs (up to twelve), a timeframe or market typed on it, splits side by side
# and top and bottom, panes closed again, the order book, a price alert, the
# theme, tabs switched and moved (by the mouse and the keyboard), sign-outs
# and sign-ins, and tabs closed with Ctrl+W while the chart's context menu is
# open. After every step each visible pane is checked: its forming candle
# moves (a pane whose data stopped keeps it still), the last chart snapshot
# the program wrote of each series (TORVELANE_LIVE_SNAPSHOT) has its newest
# bar within one bar of the market clock, the order book shows levels that change, and the
# connection dot says Live. Once a run the market server is stopped
# (SIGSTOP) and the dot must leave Live, then come back to it with the data
# after it continues. At the end another X client destroys the window: the
# program must end with status 0 and its workspace saved, and a second start
# whose last tab is closed with Ctrl+W while a menu is open must end so too.
# The program's CPU time and resident memory are printed at the start and
# the end; memory must not grow by more than 10 % between two moments of the
# same number of tabs. The first of them ends the first whole round of tab
# counts: by then the bounded caches (text lines, glyph and path atlases,
# the engine's stored series) have had every market and tab count to fill
# for, which the single tab at the start has not.

soak_minutes=${TORVELANE_SOAK_MINUTES:-3}
soak_check=$root/scripts/lib/soak-check.py
# The window's chart area below the chrome, right of the drawing tools.
chart_left=44
chart_top=88
chart_right=1280
chart_bottom=820
split_x=662
split_y=439
book_left=940
# The tabs of the session and the panes of the active one: every tab but the
# one being split has one pane.
tabs=1
layout=one
book_open=0
snapshot_offset=0
snapshot_since=
checks=0
# A bar of the 1m panes, and the screenshots' own time on a busy machine.
pane_wait=75

soak_step() {
  echo "window-tests: soak: $*"
}

# Two rectangles (x y w h, then x y w h) for each of the active tab's panes:
# where its forming candle and price line are drawn (left of the price axis,
# below the legend and above the time axis), and its legend's row, whose
# values are the newest bar's while the pointer rests on the toolbar. A pane
# showing thousands of bars in view moves its candles by less than a pixel
# in a minute, while its legend's close changes with every new price.
pane_rectangles() {
  local right=$chart_right
  ((book_open)) && right=$book_left
  local panes=()
  case "$layout" in
    one) panes=("$chart_left $chart_top $right $chart_bottom") ;;
    two) panes=("$chart_left $chart_top $split_x $chart_bottom" "$split_x $chart_top $right $chart_bottom") ;;
    three)
      panes=("$chart_left $chart_top $split_x $chart_bottom" "$split_x $chart_top $right $split_y"
        "$split_x $split_y $right $chart_bottom")
      ;;
  esac
  local pane x0 y0 x1 y1 left
  for pane in "${panes[@]}"; do
    read -r x0 y0 x1 y1 <<<"$pane"
    left=$((x1 - 330))
    ((left < x0 + 10)) && left=$((x0 + 10))
    echo "$left $((y0 + 45)) $((x1 - 74 - left)) $((y1 - 35 - y0 - 45)) $((x0 + 5)) $((y0 + 6)) $((x1 - 74 - x0 - 5)) 24"
  done
}

# Every visible pane (at 1m) draws something new within a bar of the first
# screenshot: its forming candle moves with a trade at a new price, or at
# the latest the next bar opens; a pane whose data stopped keeps both still.
# The dot says Live meanwhile, the book (when open) shows levels that
# change, and the snapshots written since the last check are current.
check_panes() {
  local what=$1
  checks=$((checks + 1))
  rest
  local first=soak_check_first shot=soak_check_now
  screenshot "$id" "$first"
  local rectangles=() waiting=() rectangle
  mapfile -t rectangles < <(pane_rectangles)
  waiting=("${rectangles[@]}")
  local book_moved=$((1 - book_open)) start=$SECONDS
  while ((SECONDS - start < pane_wait)); do
    sleep 1.5
    kill -0 "$program" 2>/dev/null || fail "the terminal ended during the soak ($what)"
    screenshot "$id" "$shot"
    local left=()
    local plot legend
    for rectangle in "${waiting[@]}"; do
      read -r -a plot <<<"$rectangle"
      legend=("${plot[@]:4:4}")
      plot=("${plot[@]:0:4}")
      python3 "$soak_check" moved "$work/$first.ppm" "$work/$shot.ppm" "${plot[@]}" 12 >/dev/null ||
        python3 "$soak_check" moved "$work/$first.ppm" "$work/$shot.ppm" "${legend[@]}" 12 >/dev/null ||
        left+=("$rectangle")
    done
    waiting=("${left[@]}")
    if ((!book_moved)) &&
      python3 "$soak_check" moved "$work/$first.ppm" "$work/$shot.ppm" $((book_left + 10)) 150 320 560 40 >/dev/null; then
      book_moved=1
    fi
    ((${#waiting[@]} == 0 && book_moved)) && break
  done
  cp "$work/$shot.ppm" "$work/soak_last.ppm"
  pnmtopng <"$work/$shot.ppm" 2>/dev/null >"$out/soak_last.png"
  if ((${#waiting[@]} > 0)); then
    cp "$out/soak_check_now.png" "$out/soak_stalled.png"
    fail "after $what a pane drew nothing new for ${pane_wait} s (at ${waiting[0]% * * * *}; $(market_server_state); screenshot $out/soak_stalled.png)"
  fi
  if ((!book_moved)); then
    cp "$out/soak_check_now.png" "$out/soak_book_stalled.png"
    fail "after $what the order book showed no changing levels for ${pane_wait} s ($out/soak_book_stalled.png)"
  fi
  if ((book_open)); then
    python3 "$root/scripts/lib/screen-check.py" written "$work/$shot.ppm" $((book_left + 10)) 150 320 560 0.02 \
      >"$work/book.txt" || fail "after $what the order book shows no levels ($(cat "$work/book.txt"); $out/soak_last.png)"
  fi
  local state
  state=$(python3 "$soak_check" status "$work/$shot.ppm" 4 52 24 22) ||
    fail "after $what the panes draw data while the connection dot says $state ($out/soak_last.png)"
  local result now
  now=$(date +%s.%N)
  result=$(python3 "$soak_check" snapshots "$work/program.log" "$snapshot_offset" "$snapshot_since" "$now" 5) ||
    fail "after $what a chart snapshot is behind the market clock: ${result#* * }"
  snapshot_offset=${result%% *}
  snapshot_since=$now
  soak_step "checked: $what"
}

# The market server's process state, so that a stall the server caused (it
# ended, or it was stopped) is told apart from one of the terminal's own.
market_server_state() {
  local server=${dev_peer_pids[0]} state
  # An ended child stays a zombie until the script waits for it.
  if ! state=$(awk '{ print $3 }' "/proc/$server/stat" 2>/dev/null) || [[ $state == Z ]]; then
    echo "the market server has ended"
  elif [[ $state == T ]]; then
    echo "the market server is stopped"
  else
    echo "the market server is running"
  fi
}

# CPU seconds (user and system) and resident kilobytes of the program.
program_usage() {
  local ticks rss terminal
  # `program` is the time limit's process; the terminal is its child.
  terminal=$(ps -o pid= --ppid "$program" | head -n 1 | tr -d ' ')
  ticks=$(awk '{ print $14 + $15 }' "/proc/$terminal/stat")
  rss=$(awk '/^VmRSS:/ { print $2 }' "/proc/$terminal/status")
  echo "$ticks $rss"
}

rss_at_tabs=()
report_usage() {
  local when=$1 ticks rss now
  read -r ticks rss < <(program_usage)
  now=$(date +%s.%N)
  local hz
  hz=$(getconf CLK_TCK)
  if [[ -n "${usage_previous:-}" ]]; then
    local last_ticks last_time
    read -r last_ticks last_time <<<"$usage_previous"
    local share
    share=$(awk -v t="$ticks" -v l="$last_ticks" -v n="$now" -v p="$last_time" -v hz="$hz" \
      'BEGIN { printf "%.1f", 100 * (t - l) / hz / (n - p) }')
    echo "window-tests: soak: $when: resident ${rss} kB, ${share} % of one core since the last report"
  else
    echo "window-tests: soak: $when: resident ${rss} kB"
  fi
  usage_previous="$ticks $now"
}

# A right press on the chart opens its menu; an item is picked at its offset
# from the press.
context_item() {
  local x=$1 y=$2 dx=$3 dy=$4
  press_at "$x" "$y" 3
  # A busy machine takes a while to draw the menu; a press before it lands
  # on the chart.
  sleep 1
  press_at $((x + dx)) $((y + dy))
}

# `count` new tabs, the last one checked.
new_tabs() {
  local count=${1:-1} n
  for ((n = 0; n < count && tabs < 12; n++)); do
    keys ctrl+t
    tabs=$((tabs + 1))
  done
  layout=one
  check_panes "a new tab ($tabs tabs)"
}

# A timeframe typed on the pane, its snapshot checked, and 1m typed again:
# the panes are checked at 1m, where a bar is soon drawn. ("1" alone keeps
# 15m highlighted when the pane is at 15m, as the typed timeframe's rule
# says, so the unit is typed too.)
typed_timeframe() {
  local text=$1
  press_at 600 400
  # shellcheck disable=SC2046
  keys $(fold -w1 <<<"$text")
  keys Return
  sleep 3
  press_at 600 400
  keys 1 m
  keys Return
  check_panes "the typed timeframe $text and 1m again"
}

typed_market() {
  local symbol=$1
  press_at 95 63
  sleep 0.5
  xdotool type --delay 80 "$symbol"
  sleep 0.5
  keys Return
  check_panes "the market $symbol"
}

split_and_close() {
  context_item 600 250 90 147
  layout=two
  check_panes "a split side by side"
  context_item 900 250 90 179
  layout=three
  check_panes "a split top and bottom"
  context_item 900 500 70 212
  layout=two
  check_panes "the lower pane closed"
  context_item 900 250 70 212
  layout=one
  check_panes "the right pane closed"
}

order_book() {
  press_at 513 63
  book_open=1
  check_panes "the order book opened"
  press_at 513 63
  book_open=0
  check_panes "the order book closed"
}

price_alert() {
  at 1000 205
  at 1215 205
  press_at 1215 205
  sleep 0.5
  press_at 815 624
  check_panes "a price alert"
}

theme() {
  press_at 1251 63
  check_panes "the theme switched"
}

sign_out_and_in() {
  press_at 45 20
  press_at 107 184
  wait_for_sign_in "$id" "$program" soak_signed_out
  press_sign_in "$id"
  wait_for_bars "$id" soak_signed_in "$program" 60 >/dev/null
  check_panes "a sign-out and a sign-in"
}

switch_and_move_tabs() {
  keys ctrl+Tab
  check_panes "the next tab"
  keys ctrl+shift+Prior
  check_panes "the tab moved left"
  keys ctrl+shift+Tab
  check_panes "the previous tab"
}

# The second tab dragged in front of the first, as the scenario does.
drag_second_tab() {
  xdotool mousemove --window "$id" 285 20 sleep 0.2 mousedown 1 sleep 0.2
  local x
  for x in 270 230 180 130 100; do
    xdotool mousemove --window "$id" "$x" 20 sleep 0.1
  done
  xdotool mouseup 1
  sleep 0.3
  check_panes "the second tab dragged to the front"
}

# Closes tabs down to `keep`, every other one while the chart's context
# menu is open.
close_tabs_to() {
  local keep=$1 n=0
  while ((tabs > keep)); do
    if ((n % 2 == 0)); then
      press_at 600 300 3
    fi
    keys ctrl+w
    tabs=$((tabs - 1))
    n=$((n + 1))
    # A menu left open is closed, as a user would close it.
    keys Escape
    check_panes "a tab closed ($tabs tabs)"
  done
}

# The market server stops answering without closing anything: the dot must
# leave Live while no data arrives and come back with the data.
silent_server() {
  local server=${dev_peer_pids[0]}
  kill -STOP "$server"
  local start=$SECONDS state=live
  while ((SECONDS - start < 90)); do
    sleep 3
    screenshot "$id" soak_silent
    state=$(python3 "$soak_check" status "$work/soak_silent.ppm" 4 52 24 22) || break
  done
  kill -CONT "$server"
  [[ "$state" != live ]] ||
    fail "the connection dot said Live for 90 s while the market server sent nothing ($out/soak_silent.png)"
  soak_step "the dot left Live $((SECONDS - start)) s after the market server went silent"
  start=$SECONDS
  while ((SECONDS - start < 90)); do
    sleep 2
    screenshot "$id" soak_back
    python3 "$soak_check" status "$work/soak_back.ppm" 4 52 24 22 >/dev/null && break
  done
  check_panes "the market server answering again"
}

# The soak's time is up: a round ends after its current step.
soak_deadline=0
over() {
  ((SECONDS >= soak_deadline))
}

soak_round() {
  local round=$1
  new_tabs 3
  over && return 0
  case $((round % 4)) in
    0) typed_timeframe 5 ;;
    1) typed_market ETH ;;
    2) typed_timeframe 15 ;;
    3) typed_market BTC ;;
  esac
  over && return 0
  split_and_close
  over && return 0
  order_book
  over && return 0
  ((round % 3 == 0)) && price_alert
  ((round % 4 == 1)) && theme
  ((round % 5 == 2)) && sign_out_and_in
  over && return 0
  ((tabs >= 3)) && switch_and_move_tabs
  ((tabs >= 12)) && close_tabs_to 2
  return 0
}

# The ending's checks each report and go on, so that one run shows every
# one that fails.
ending_failures=()
ending_fail() {
  echo "window-tests: soak: $*" >&2
  ending_failures+=("$*")
}

# Waits up to 20 s for the program to end; its status goes to `ended_status`
# (it is stopped and the status is empty when it did not end).
await_end() {
  ended_status=
  for _ in $(seq 200); do
    kill -0 "$program" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$program" 2>/dev/null; then
    kill -TERM "$program" 2>/dev/null || true
    wait "$program" 2>/dev/null || true
    return 0
  fi
  ended_status=0
  wait "$program" || ended_status=$?
}

no_x_error() {
  local lines
  if lines=$(tail -c +$(($1 + 1)) "$work/program.log" | grep -m1 -A3 'X Error'); then
    ending_fail "the terminal $2 reported an X error: $(tr '\n' ' ' <<<"$lines")"
  fi
}

soak_ending() {
  # Another X client destroys the window right after a new tab: the program
  # ends as a close ends it, with the tab in its saved workspace.
  local saved=$work/data/Torvelane/workspace-state.pb log_before
  log_before=$(stat -c %s "$work/program.log")
  xdotool key --clearmodifiers ctrl+t
  tabs=$((tabs + 1))
  sleep 0.3
  python3 "$soak_check" destroy "$id" || fail "the window could not be destroyed"
  await_end
  if [[ "$ended_status" != 0 ]]; then
    ending_fail "the terminal whose window another client destroyed ended with status ${ended_status:-none (it ran on)}"
  elif ! "$(dev_inspect_program)" "$saved" >"$work/workspace.txt" 2>&1; then
    ending_fail "the terminal whose window was destroyed saved no workspace: $(cat "$work/workspace.txt")"
  elif ! grep -qx "tabs $tabs" "$work/workspace.txt"; then
    ending_fail "the workspace saved at the window's destruction does not hold its $tabs tabs: $(head -n1 "$work/workspace.txt")"
  else
    soak_step "the window destroyed by another client ended the terminal with status 0, workspace saved ($(head -n1 "$work/workspace.txt"))"
  fi
  no_x_error "$log_before" "whose window was destroyed"

  # A second start with the refresh token saved: how long its first candles
  # took, from the program's own evidence line. Its last tab closed with
  # Ctrl+W while the chart's menu is open ends it with status 0 too.
  log_before=$(stat -c %s "$work/program.log")
  TORVELANE_LIVE_EVIDENCE=1 start_program
  id=$(wait_for_window "$program" 60) || fail "the second start opened no window"
  wait_for_bars "$id" soak_second_start "$program" 60 restored >/dev/null
  local first_candles
  if first_candles=$(tail -c +$((log_before + 1)) "$work/program.log" | grep -m1 -o 'TORVELANE_FIRST_CANDLES {.*}'); then
    soak_step "a start with the saved sign-in drew its first candles: $first_candles"
  else
    ending_fail "the second start drew candles but wrote no TORVELANE_FIRST_CANDLES line"
  fi
  timeout 10 xdotool windowfocus --sync "$id" 2>/dev/null || true
  local closes=0
  while kill -0 "$program" 2>/dev/null && ((closes < 20)); do
    # The last close takes the window before the program has ended.
    press_at 600 300 3 2>/dev/null || break
    xdotool key --clearmodifiers ctrl+w
    closes=$((closes + 1))
    sleep 0.5
  done
  await_end
  if [[ "$ended_status" != 0 ]]; then
    ending_fail "closing the last tab with Ctrl+W and the context menu open ended the terminal with status ${ended_status:-none (it ran on)}"
  else
    soak_step "closing the last of its tabs with Ctrl+W and the context menu open ended the terminal with status 0"
  fi
  no_x_error "$log_before" "whose last tab was closed"
}

soak() {
  start_xvfb
  browser_user
  mkdir -p "$work/data"
  # The market at the wall clock's pace: a bar's newest time is the clock's.
  TORVELANE_RUN_MARKET_SPEED=1 dev_start_peers "$work/peers"
  # A round that is under way when the time is up ends its step first.
  local minutes_limit=$((soak_minutes * 60 + limit * 4))
  snapshot_since=$(date +%s.%N)
  TORVELANE_LIVE_EVIDENCE=1 start_program "$minutes_limit"
  id=$(wait_for_window "$program" 60) || fail "the program opened no onboarding window"
  wait_for_sign_in "$id" "$program" soak_sign_in
  press_sign_in "$id"
  wait_for_bars "$id" soak_first_bars "$program" 90 >/dev/null
  timeout 10 xdotool windowfocus --sync "$id" 2>/dev/null || true
  check_panes "the first bars"
  report_usage "start"

  soak_deadline=$((SECONDS + soak_minutes * 60))
  local round=0 silent_at=$((SECONDS + soak_minutes * 30))
  new_tabs 1
  drag_second_tab
  local rss
  while ! over; do
    soak_round "$round"
    round=$((round + 1))
    report_usage "round $round, $tabs tabs"
    if ((SECONDS >= silent_at)); then
      silent_server
      silent_at=$((SECONDS + 600))
    fi
    if ((tabs == 2)); then
      read -r _ rss < <(program_usage)
      rss_at_tabs+=("$rss")
    fi
  done
  report_usage "end after $round rounds and $checks checks"
  if ((${#rss_at_tabs[@]} >= 2)); then
    local first=${rss_at_tabs[0]} last=${rss_at_tabs[-1]}
    soak_step "resident memory at two tabs: ${first} kB first, ${last} kB last"
    ((last * 10 <= first * 11)) || fail "resident memory grew from ${first} kB to ${last} kB at the same two tabs"
  fi

  soak_ending
  ((${#ending_failures[@]} == 0)) || fail "$(printf '%s; ' "${ending_failures[@]}")"
  started_pids=()
  echo "window-tests: soak passed"
}
