#!/usr/bin/env bash
# Sets up everything (packages, build, private database) and starts the server side.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
"$QARV_SRC/scripts/setup.sh"
"$QARV_SRC/scripts/build.sh"
"$QARV_SRC/scripts/db.sh" start
# CPEs fetch firmware from the address in [FILE] ServerIP: the any-address is no use to them.
SP=$QARV_ROOT/conf/systemParam.ini
if [ "$(ini_get "$SP" FILE ServerIP 0.0.0.0)" = "0.0.0.0" ]; then
  ip=$(hostname -I 2>/dev/null | awk '{print $1}')
  ini_set "$SP" FILE ServerIP "${ip:-127.0.0.1}"
  say "file depot address for CPEs ([FILE] ServerIP in $SP): ${ip:-127.0.0.1}"
fi
# Limits against crowds and slow senders: an installation still on the old shipped values (100
# connections, a quarter of them per address, 10 s for a head) takes the ones shipped now, which hold
# beside hundreds of slow senders; values an administrator chose stay.
SV=$QARV_ROOT/conf/server.ini
upgrade_limits() { # FILE SECTION CONNECTIONS PER-ADDRESS
  if [ "$(ini_get "$1" "$2" MaxConnection 100)" = 100 ] && [ "$(ini_get "$1" "$2" MaxConnectionPerAddress -1)" = -1 ] &&
     [ "$(ini_get "$1" "$2" HeaderTimeout 10)" = 10 ]; then
    ini_set "$1" "$2" MaxConnection "$3"
    ini_set "$1" "$2" MaxConnectionPerAddress "$4"
    ini_set "$1" "$2" HeaderTimeout 5
    say "[$2] in $1: MaxConnection $3, MaxConnectionPerAddress $4, HeaderTimeout 5 (the shipped limits)"
  fi
}
upgrade_limits "$SV" CWMPD 10000 500
upgrade_limits "$SP" FILE 4000 200
cd "$QARV_ROOT/bin"
[ -x ./console ] || die "the console was not built"
# Without a display the console runs offscreen and starts the servers itself.
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then export QT_QPA_PLATFORM=offscreen; fi
ini_set "$QARV_ROOT/conf/server.ini" MAIN AutoStart "${QARV_AUTOSTART:-1}"
PIDF=$QARV_ROOT/run/console.pid
console_pid=
client_pid=
# However this script ends (Ctrl-C, a TERM, the console ending by itself or through scripts/stop.sh):
# the client closes, the console ends the servers it started, then the database stops and the pid
# file goes.
finish() {
  trap - EXIT INT TERM
  if [ -n "$client_pid" ] && kill -0 "$client_pid" 2>/dev/null; then
    say "closing the client"
    kill -TERM "$client_pid" 2>/dev/null || true
    for _ in $(seq 1 50); do kill -0 "$client_pid" 2>/dev/null || break; sleep 0.1; done
    kill -0 "$client_pid" 2>/dev/null && kill -9 "$client_pid" 2>/dev/null
    wait "$client_pid" 2>/dev/null || true
  fi
  if [ -n "$console_pid" ] && kill -0 "$console_pid" 2>/dev/null; then
    say "stopping the server console"
    kill -TERM "$console_pid" 2>/dev/null || true
    for _ in $(seq 1 150); do kill -0 "$console_pid" 2>/dev/null || break; sleep 0.1; done
    kill -0 "$console_pid" 2>/dev/null && { say "the console did not end; killing it"; kill -9 "$console_pid"; }
    wait "$console_pid" 2>/dev/null || true
  fi
  rm -f "$PIDF"
  "$QARV_SRC/scripts/db.sh" stop || true
}
trap finish EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
say "starting the server console (stop: Ctrl-C here, or scripts/stop.sh)"
# A session of its own: Ctrl-C reaches this script, which ends the console in order, and not the
# console and its servers all at once.
setsid ./console &
console_pid=$!
echo "$console_pid" > "$PIDF"
# With a display, the operators' client comes up once the hub takes connections; it runs as long as
# the operator keeps it open, and closes with the server side.
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ -x ./client ] && [ -z "${QARV_NO_CLIENT:-}" ]; then
  hub_port=$(ini_get "$QARV_ROOT/conf/server.ini" CORE ListenPort 3030)
  for _ in $(seq 1 300); do
    kill -0 "$console_pid" 2>/dev/null || break
    port_open 127.0.0.1 "$hub_port" && break
    sleep 0.2
  done
  if port_open 127.0.0.1 "$hub_port"; then
    say "starting the client (hub 127.0.0.1:$hub_port)"
    setsid ./client &
    client_pid=$!
  else
    say "the hub did not open port $hub_port: no client started (see $QARV_ROOT/log/)"
  fi
fi
# wait returns early when a signal comes; the traps then finish.
wait "$console_pid" || true
