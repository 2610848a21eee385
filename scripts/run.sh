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
cd "$QARV_ROOT/bin"
[ -x ./console ] || die "the console was not built"
# Without a display the console runs offscreen and starts the servers itself.
if [ -z "${DISPLAY:-}" ]; then export QT_QPA_PLATFORM=offscreen; fi
ini_set "$QARV_ROOT/conf/server.ini" MAIN AutoStart "${QARV_AUTOSTART:-1}"
PIDF=$QARV_ROOT/run/console.pid
console_pid=
# However this script ends (Ctrl-C, a TERM, the console ending by itself or through scripts/stop.sh):
# the console ends the servers it started, then the database stops and the pid file goes.
finish() {
  trap - EXIT INT TERM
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
# wait returns early when a signal comes; the traps then finish.
wait "$console_pid" || true
