#!/usr/bin/env bash
# Sets up everything (packages, build, private database) and starts the server side.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
"$QARV_SRC/scripts/setup.sh"
"$QARV_SRC/scripts/build.sh"
"$QARV_SRC/scripts/db.sh" start
cd "$QARV_ROOT/bin"
if [ -x ./console ]; then
  # Without a display the console runs offscreen and starts the servers itself.
  if [ -z "${DISPLAY:-}" ]; then export QT_QPA_PLATFORM=offscreen; fi
  ini_set "$QARV_ROOT/conf/server.ini" MAIN AutoStart "${QARV_AUTOSTART:-1}"
  say "starting the server console (stop: scripts/stop.sh)"
  exec ./console
fi
say "the database is running; the server programs are not built yet"
