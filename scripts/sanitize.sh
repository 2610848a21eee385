#!/usr/bin/env bash
# Builds the server side with a sanitizer into a folder of its own and runs the server suites and the
# end-to-end tests there:
#   scripts/sanitize.sh asan [ctest arguments]   AddressSanitizer + UndefinedBehaviorSanitizer (build-asan)
#   scripts/sanitize.sh tsan [ctest arguments]   ThreadSanitizer (build-tsan)
# The programs the tests start (hub, cpegate, console, ...) write their reports into
# <build>/sanitizer-reports; the run fails when a test fails or any report was written.
# QARV_JOBS sets the parallel jobs (default 8: the machine is shared).
set -euo pipefail
source "$(dirname "$0")/lib.sh"

kind=${1:-}
[ $# -gt 0 ] && shift
case "$kind" in
  asan) flags="-fsanitize=address,undefined -fno-omit-frame-pointer" ;;
  tsan) flags="-fsanitize=thread -fno-omit-frame-pointer" ;;
  *) die "usage: $0 asan|tsan [ctest arguments]" ;;
esac
build="$QARV_SRC/build-$kind"
jobs=${QARV_JOBS:-8}
supp="$QARV_SRC/scripts/sanitize"

# The server programs, their platform and modules, and what their tests need; no client side.
components="tests/support;tests/cpe;platform/toolbelt;platform/langtable;platform/win32;platform/wirelink"
components+=";platform/datavault;platform/http;platform/soapcodec;platform/vcl;platform/htmlhelp;server/common"
components+=";server/modules/common;server/modules/admin;server/modules/alarm;server/modules/inventory"
components+=";server/modules/provision;server/modules/telemetry;server/cpegate;server/filedepot;server/hub"
components+=";server/console;tests/e2e"

launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
say "building $kind into $build"
# Line tables only (-g1): the reports' stacks name files and lines, and the build takes a fraction of
# the disk full debug information would.
debug="-O2 -g1 -DNDEBUG"
cmake -S "$QARV_SRC" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "-DQARV_COMPONENTS=$components" \
  "-DCMAKE_C_FLAGS_RELWITHDEBINFO=$debug" "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=$debug" \
  "-DCMAKE_C_FLAGS=$flags" "-DCMAKE_CXX_FLAGS=$flags" \
  "-DCMAKE_EXE_LINKER_FLAGS=$flags" "-DCMAKE_SHARED_LINKER_FLAGS=$flags" -DQARV_TEST_TIMEOUT=900 "${launcher[@]}" >/dev/null
# Only what the tests run (test_programs: not the programs that draw forms for people). The build lists
# the tests by running the test programs: no leak check there.
ASAN_OPTIONS=detect_leaks=0 cmake --build "$build" -j"$jobs" --target test_programs

reports="$build/sanitizer-reports"
rm -rf "$reports"
mkdir -p "$reports"
export ASAN_OPTIONS="log_path=$reports/asan:detect_leaks=1:detect_stack_use_after_return=0:strict_string_checks=1"
export LSAN_OPTIONS="suppressions=$supp/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="log_path=$reports/ubsan:print_stacktrace=1:suppressions=$supp/ubsan.supp"
export TSAN_OPTIONS="log_path=$reports/tsan:suppressions=$supp/tsan.supp:second_deadlock_stack=1"

cd "$build"
status=0
ctest --output-on-failure -j"$jobs" --timeout 900 "$@" || status=$?
shopt -s nullglob
found=("$reports"/*)
if [ ${#found[@]} -gt 0 ]; then
  for f in "${found[@]}"; do
    printf '==== %s\n' "$f"
    head -c 30000 "$f"
  done
  say "${#found[@]} sanitizer report(s) in $reports"
  status=1
fi
[ $status -eq 0 ] && say "$kind run clean"
exit $status
