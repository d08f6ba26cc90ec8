#!/usr/bin/env bash
# Checks that loopback TCP ports are free before a demo binds them, and says
# which program holds a taken one and how to free it. The demos play the
# desktop client, whose bridge and login-state service sit on the fixed
# ports 9481 and 9480, so a running client (or a demo left over) is in the way.
#
# Usage: scripts/check-ports.sh PORT...
#   exit 0: every port is free (nothing printed); 1: at least one is taken
#   (one report per taken port on stderr).
set -uo pipefail

# The listening sockets on PORT (any address), one line each; empty when free.
# Without ss (iproute2), a connection to the loopback port tells.
listeners() {
  if command -v ss >/dev/null 2>&1; then
    ss -Hltn "sport = :$1" 2>/dev/null
  elif (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; then
    echo "127.0.0.1:$1"
  fi
}

# "name pid" for each process holding a listening socket on PORT; empty when
# ss may not show them (another user's process without root).
holders() {
  ss -Hltnp "sport = :$1" 2>/dev/null | grep -o '("[^"]*",pid=[0-9]*' | sed 's/^("\([^"]*\)",pid=\([0-9]*\)$/\1 \2/' | sort -u
}

status=0
for port in "$@"; do
  [ -n "$(listeners "$port")" ] || continue
  status=1
  found=$(holders "$port")
  if [ -z "$found" ]; then
    printf 'port %s is already in use by a program this user may not look at.\n' "$port" >&2
    printf '  see which one: sudo ss -ltnp "sport = :%s" (ss is in the iproute2 package)\n' "$port" >&2
    continue
  fi
  while read -r name pid; do
    printf 'port %s is already in use by %s (pid %s).\n' "$port" "$name" "$pid" >&2
    case $(printf '%s' "$name" | tr '[:upper:]' '[:lower:]') in
      plovex | plovexbrowser)
        printf '  it is the Plovex desktop client: quit it, then run the demo again.\n' >&2 ;;
      plovex-emulator)
        printf '  it is an emulator left over from another demo: stop it with "kill %s", then run the demo again.\n' "$pid" >&2 ;;
      *)
        printf '  stop it (kill %s) or move it to another port, then run the demo again.\n' "$pid" >&2 ;;
    esac
  done <<<"$found"
done
if [ "$status" -ne 0 ]; then
  printf 'the demo plays the desktop client on the fixed ports 9480 (login state) and 9481 (bridge).\n' >&2
fi
exit "$status"
