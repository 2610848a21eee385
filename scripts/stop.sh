#!/usr/bin/env bash
# Stops the server side (the console ends the hub, CWMP endpoint and file depot it started) and the
# private database of the installation.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
PIDF=$QARV_ROOT/run/console.pid
if [ -f "$PIDF" ] && pid=$(cat "$PIDF") && kill -0 "$pid" 2>/dev/null && [ "$(cat /proc/"$pid"/comm 2>/dev/null)" = console ]; then
  kill "$pid"
  for _ in $(seq 1 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$pid" 2>/dev/null && { say "the console did not end; killing it"; kill -9 "$pid"; }
  say "server stopped"
fi
rm -f "$PIDF"
"$QARV_SRC/scripts/db.sh" stop
