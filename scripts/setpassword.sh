#!/usr/bin/env bash
# setpassword.sh FILE SECTION KEY PLAIN: stores a password key in its protected form when the
# installation's password tool is built, else in the older Base64 form that every reader still opens.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
file=$1 section=$2 key=$3 plain=$4
if [ -x "$QARV_ROOT/bin/storepassword" ]; then
  (cd "$QARV_ROOT/bin" && printf '%s' "$plain" | ./storepassword "$file" "$section" "$key")
else
  ini_set "$file" "$section" "$key" "$(printf '%s' "$plain" | base64 -w0)"
fi
