#!/usr/bin/env bash
# cpesim for a few seconds against the bare http layer of cwmpload_bench (--role ceiling): its
# command runs, its CPEs complete sessions and none fails, with and without Digest.
#   cpesim_smoke.sh <cpesim> <cwmpload_bench>
set -euo pipefail
cpesim=$1 load=$2
ceiling=
trap '[ -n "$ceiling" ] && kill "$ceiling" 2>/dev/null; true' EXIT
for _ in 1 2 3 4 5; do
  port=$((20000 + RANDOM % 20000))
  "$load" --role ceiling --port "$port" --max-connections 100 & ceiling=$!
  for _ in $(seq 1 50); do
    if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then break 2; fi
    kill -0 "$ceiling" 2>/dev/null || break
    sleep 0.1
  done
  kill "$ceiling" 2>/dev/null || true
  ceiling=
done
[ -n "$ceiling" ] || { echo "the ceiling server did not start" >&2; exit 1; }
# The default way, and Digest only against an ACS that does not challenge (every answer must reach it
# with its body, or the session counts as failed).
for auth in "" "--auth digest --user sim --password secret"; do
  # shellcheck disable=SC2086
  out=$("$cpesim" --acs "http://127.0.0.1:$port/acs" --count 5 --interval 1 --duration 3 --cr-port 0 --threads 2 $auth)
  echo "$out"
  grep -Eq '^end: [1-9][0-9]* sessions, 0 failed' <<<"$out"
done
