#!/bin/sh
# A stand-in installed launcher for update checks. It notes each run, pauses
# long enough for a second request to find the first one still in flight,
# then prints the document the test left in its state directory and exits
# with the status beside it.
state='@STATE@'
[ "$#" = 1 ] && [ "$1" = --check-update ] || exit 9
echo run >> "$state/runs"
sleep 0.2
cat "$state/document"
exit "$(cat "$state/status")"
