# Sourced by scripts/run and scripts/window-tests: the development build of the
# terminal and the local peers it talks to. Set `root` before sourcing.
#
# The development program (torvelane_desktop_dev, built in the release build
# folder build/release from the same objects as the default terminal) names
# the local Hyperliquid service's host 127.0.0.1:$TORVELANE_RUN_HYPERLIQUID_PORT
# and trusts one extra root, the development authority kept in
# build/dev/authority/, which issues the certificates of both peers; the
# account issuer is the OpenID provider peer's, given to the terminal as
# TORVELANE_AUTH_ISSUER when it starts. The default terminal has none of these
# settings. build/dev holds the development runs' state: the authority, the
# run command's data and the window checks' output.

. "$root/scripts/lib/build-cache.bash"

dev_build=$root/build/release
dev_state=$root/build/dev
dev_authority=$dev_state/authority
dev_port=${TORVELANE_RUN_HYPERLIQUID_PORT:-47631}
dev_peer_pids=()

# The development root and its key, kept across runs because the build
# compiles the root in; made anew when missing or within a day of expiry
# (the next build then compiles the new one in).
dev_make_authority() {
  mkdir -p "$dev_authority"
  chmod 700 "$dev_authority"
  if [[ -s "$dev_authority/ca.pem" && -s "$dev_authority/ca-key.pem" ]] &&
    openssl x509 -in "$dev_authority/ca.pem" -noout -checkend 86400 >/dev/null 2>&1; then
    return 0
  fi
  rm -f "$dev_authority/ca.pem.part" "$dev_authority/ca-key.pem.part"
  (
    umask 077
    openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 30 \
      -subj "/CN=Torvelane development root" \
      -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
      -keyout "$dev_authority/ca-key.pem.part" -out "$dev_authority/ca.pem.part" 2>/dev/null
  )
  mv -f "$dev_authority/ca-key.pem.part" "$dev_authority/ca-key.pem"
  mv -f "$dev_authority/ca.pem.part" "$dev_authority/ca.pem"
}

# The market the run talks to: "local" (the development server) or
# "hyperliquid" (the real service, over the network). Fails with a line on
# anything else.
dev_market=${TORVELANE_RUN_MARKET:-local}
dev_check_market() {
  case "$dev_market" in
    local | hyperliquid) return 0 ;;
  esac
  echo "run: TORVELANE_RUN_MARKET is \"$dev_market\"; it names the market the terminal talks to: local or hyperliquid" >&2
  return 1
}

# Configures and builds the terminal, the Hyperliquid development server and
# the workspace inspection program: only the programs a run starts, not the
# tests and benchmarks of the build. Against the real service the build
# keeps its default Hyperliquid host and the compiled-in roots; the
# development root joins them either way, for the local sign-in provider's
# certificate.
dev_configure_and_build() {
  dev_check_market || return 1
  local host="127.0.0.1:$dev_port"
  [[ "$dev_market" == hyperliquid ]] && host=
  # A folder already configured keeps its settings (tests, timing), so that
  # only the development program's own two files are compiled anew.
  local settings=(-DTORVELANE_DEV_HYPERLIQUID_HOST="$host" -DTORVELANE_DEV_TRUST_ANCHORS="$dev_authority/ca.pem")
  if [[ -f "$dev_build/CMakeCache.txt" ]]; then
    cmake -S "$root" -B "$dev_build" "${settings[@]}" >/dev/null
  else
    cmake --preset release "${settings[@]}" >/dev/null
  fi
  cmake --build "$dev_build" -j "${TORVELANE_JOBS:-$(nproc)}" \
    --target torvelane_desktop_dev hyperliquid_dev_server torvelane_workspace_inspect
}

dev_desktop_program() {
  echo "$dev_build/apps/desktop/torvelane_desktop/dev/torvelane_desktop"
}

dev_inspect_program() {
  echo "$dev_build/apps/desktop/workspace_persistence/torvelane_workspace_inspect"
}

dev_server_program() {
  echo "$dev_build/libs/market_runtime/hyperliquid_dev_server"
}

# Waits up to 30 s for a file a peer writes once it listens; fails when the
# peer ends first.
dev_wait_for_file() {
  local file=$1 pid=$2 what=$3
  for _ in $(seq 300); do
    [[ -s "$file" ]] && return 0
    if ! kill -0 "$pid" 2>/dev/null; then
      echo "run: the $what ended before it listened" >&2
      return 1
    fi
    sleep 0.1
  done
  echo "run: the $what did not listen within 30 s" >&2
  return 1
}

# Starts the peers with their state and logs in $1 (the market server only
# for the local market); sets dev_issuer.
dev_start_peers() {
  local state=$1
  rm -rf "$state/oidc"
  mkdir -p "$state"
  local server
  server=$(dev_server_program)

  if [[ "$dev_market" == local ]]; then
    "$server" --authority "$dev_authority" --port "$dev_port" --speed "${TORVELANE_RUN_MARKET_SPEED:-30}" \
      >"$state/hyperliquid.log" 2>&1 &
    dev_peer_pids+=($!)
    local server_pid=$!
    # The server's first line says it listens.
    for _ in $(seq 300); do
      grep -q "serving" "$state/hyperliquid.log" 2>/dev/null && break
      if ! kill -0 "$server_pid" 2>/dev/null; then
        echo "run: the Hyperliquid development server did not start:" >&2
        cat "$state/hyperliquid.log" >&2
        return 1
      fi
      sleep 0.1
    done
  fi

  "$server" --authority "$dev_authority" --issue-identity "$state/oidc" >/dev/null
  local modules=$root/.cache/oidc-peer/node_modules
  if [[ ! -f "$modules/oidc-provider/package.json" ]]; then
    echo "run: oidc-provider is not installed in $modules; run scripts/setup" >&2
    return 1
  fi
  node "$root/libs/account_runtime/tests/oidc_peer/server.mjs" "$modules" "$state/oidc" \
    2>"$state/oidc-provider.log" >/dev/null &
  dev_peer_pids+=($!)
  dev_wait_for_file "$state/oidc/port" "$!" "OpenID provider" || {
    cat "$state/oidc-provider.log" >&2
    return 1
  }
  dev_issuer="https://127.0.0.1:$(cat "$state/oidc/port")/api/auth"
}

# Stops the peers this shell started and waits for them; safe to call twice.
dev_stop_peers() {
  local pid
  for pid in "${dev_peer_pids[@]}"; do
    kill -TERM "$pid" 2>/dev/null || true
  done
  for pid in "${dev_peer_pids[@]}"; do
    wait "$pid" 2>/dev/null || true
  done
  dev_peer_pids=()
}

# Whether the session has a Secret Service (running, or started on demand).
dev_has_keyring() {
  if [[ -z "${DBUS_SESSION_BUS_ADDRESS:-}" && ! -S "${XDG_RUNTIME_DIR:-/nonexistent}/bus" ]]; then
    return 1
  fi
  local names
  names=$(dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.ListNames 2>/dev/null || true)
  names+=$(dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.ListActivatableNames 2>/dev/null || true)
  grep -q '"org.freedesktop.secrets"' <<<"$names"
}
