#!/usr/bin/env bash
# Configures and builds the project; the installation tree is staged under build/root.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
cmake -S "$QARV_SRC" -B "$QARV_BUILD" -G Ninja -DCMAKE_BUILD_TYPE="${QARV_BUILD_TYPE:-RelWithDebInfo}" "$@" >/dev/null
cmake --build "$QARV_BUILD" -j"$(nproc)"
