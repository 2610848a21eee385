#!/usr/bin/env bash
# Sets up everything (packages, build) and runs the whole test suite; the tests start their own
# private MariaDB server and stop it afterwards.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
"$QARV_SRC/scripts/setup.sh"
"$QARV_SRC/scripts/build.sh"
cd "$QARV_BUILD"
ctest --output-on-failure -j"$(nproc)" --timeout 600 "$@"
