#!/usr/bin/env bash
# Runs the whole test suite twice: a Release build and a build with
# AddressSanitizer and UndefinedBehaviorSanitizer. Tests whose data is
# missing fail here (TEZ_REQUIRE_DATA) instead of being skipped.
set -uo pipefail
cd "$(dirname "$0")"
jobs=$(nproc)
status=0

run_suite() {
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja "$@" >/dev/null || return 1
  cmake --build "$dir" -j "$jobs" || return 1
  (cd "$dir" && ctest -j "$jobs" --output-on-failure --timeout 1200) || return 1
}

echo "== Release =="
run_suite build -DCMAKE_BUILD_TYPE=Release -DTEZ_REQUIRE_DATA=ON || status=1
echo "== AddressSanitizer + UndefinedBehaviorSanitizer =="
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_suite build-sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTEZ_REQUIRE_DATA=ON -DTEZ_SANITIZE=ON -DTEZ_BUILD_BENCH=OFF -DTEZ_BUILD_TOOLS=OFF \
  || status=1
exit $status
