#!/usr/bin/env bash
# Stops the server programs and the private database of the installation.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
for p in console cpegate filedepot hub; do
  pkill -x "$p" 2>/dev/null || true
done
"$QARV_SRC/scripts/db.sh" stop
