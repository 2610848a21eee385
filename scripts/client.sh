#!/usr/bin/env bash
# Builds only the operators' client (its libraries, the five plug-ins and the language libraries) into
# build-client/ and starts it against a server elsewhere:
#   scripts/client.sh [HOST[:PORT]]
# HOST:PORT (the hub, [CORE] ListenPort of the server, 3030 by default) is added to the login form's
# server list when it is not there yet; the list is kept in build-client/root/conf/login.ini.
set -euo pipefail
export QARV_BUILD=${QARV_BUILD:-$(cd "$(dirname "$0")/.." && pwd)/build-client}
source "$(dirname "$0")/lib.sh"
"$QARV_SRC/scripts/setup.sh"
COMPONENTS="platform/toolbelt;platform/langtable;platform/win32;platform/wirelink;platform/vcl;platform/excel;platform/htmlhelp"
COMPONENTS+=";platform/serverlist_gui;plugins/host;plugins/common;plugins/admin;plugins/inventory"
COMPONENTS+=";plugins/provision;plugins/telemetry;plugins/alarm;client/devices;client/report;client/shell"
cmake -S "$QARV_SRC" -B "$QARV_BUILD" -G Ninja -DCMAKE_BUILD_TYPE="${QARV_BUILD_TYPE:-RelWithDebInfo}" \
  -DQARV_COMPONENTS="$COMPONENTS" -DQARV_TESTS=OFF >/dev/null
cmake --build "$QARV_BUILD" -j"${QARV_JOBS:-$(nproc)}"
LOGIN=$QARV_ROOT/conf/login.ini
if [ $# -ge 1 ]; then
  host=${1%%:*}; port=3030
  [[ $1 == *:* ]] && port=${1##*:}
  [[ $port =~ ^[0-9]+$ ]] || die "the hub port must be a number: $1"
  count=$(ini_get "$LOGIN" SrvAmount Count 0)
  known=
  for i in $(seq 1 "$count"); do
    if [ "$(ini_get "$LOGIN" "Server$i" IP '')" = "$host" ] && [ "$(ini_get "$LOGIN" "Server$i" Port '')" = "$port" ]; then
      known=$i
    fi
  done
  if [ -z "$known" ]; then
    n=$((count + 1))
    ini_set "$LOGIN" "Server$n" Name "$host"
    ini_set "$LOGIN" "Server$n" IP "$host"
    ini_set "$LOGIN" "Server$n" Port "$port"
    ini_set "$LOGIN" SrvAmount Count "$n"
    say "server $host:$port added to the login form's list"
  fi
  if ! port_open "$host" "$port"; then
    say "note: $host:$port takes no connection now: the hub must be reachable from here"
  fi
fi
[ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] || die "the client needs a display (DISPLAY or WAYLAND_DISPLAY)"
LISTEN=$QARV_ROOT/conf/client.ini
say "pushes from the server arrive on the first free port of $(ini_get "$LISTEN" LISTEN ListenMinPort 4000)..$(ini_get "$LISTEN" LISTEN ListenMaxPort 8000) ($LISTEN [LISTEN]): the server must be able to reach it"
cd "$QARV_ROOT/bin"
exec ./client
