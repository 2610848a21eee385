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
if [ -x ./console ]; then
  # Without a display the console runs offscreen and starts the servers itself.
  if [ -z "${DISPLAY:-}" ]; then export QT_QPA_PLATFORM=offscreen; fi
  ini_set "$QARV_ROOT/conf/server.ini" MAIN AutoStart "${QARV_AUTOSTART:-1}"
  say "starting the server console (stop: Ctrl-C here, or scripts/stop.sh)"
  echo $$ > "$QARV_ROOT/run/console.pid"  # exec keeps the process id
  exec ./console
fi
die "the console was not built"
