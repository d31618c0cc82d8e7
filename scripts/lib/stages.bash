# Sourced by the CI scripts. `stage <name> <command...>` runs the command,
# prints how long it took and, when TORVELANE_STAGE_TIMES names a file, adds a
# line "<name><TAB><seconds><TAB><exit status>" to it so that scripts/test can
# print one table of where a run's time went, failed stages included.
stage() {
  local name=$1
  shift
  local start=$SECONDS status=0
  echo "== $name"
  "$@" || status=$?
  local took=$((SECONDS - start))
  if ((status)); then
    echo "== $name: failed (exit $status) after ${took}s"
  else
    echo "== $name: ${took}s"
  fi
  if [[ -n "${TORVELANE_STAGE_TIMES:-}" ]]; then
    printf '%s\t%d\t%d\n' "$name" "$took" "$status" >>"$TORVELANE_STAGE_TIMES"
  fi
  return "$status"
}
