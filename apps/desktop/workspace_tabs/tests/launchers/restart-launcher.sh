#!/bin/sh
# A stand-in installed launcher for an update restart. It leaves its process
# id for the test, acknowledges, and then waits, as a real launcher waits for
# the terminal to exit, until the test ends it.
state='@STATE@'
[ "$#" = 1 ] && [ "$1" = --update-and-restart ] || exit 9
echo $$ > "$state/pid"
printf 'TORVELANE_UPDATE_RESTART_READY_V1\n'
exec sleep 30
