#!/usr/bin/env bash
# Builds a fuzz target with clang and runs it briefly:
# SOURCE_DIR BUILD_DIR TARGET [SECONDS]
set -euo pipefail
src="$1" build="$2" target="$3" seconds="${4:-20}"
clangxx="$(command -v clang++ || true)"
if [ -z "$clangxx" ]; then
  echo "clang++ not found: $target skipped"
  exit 77
fi
generator=()
command -v ninja >/dev/null && generator=(-G Ninja)
mkdir -p "$build"
# Tests running in parallel share the build tree: one configures and builds
# at a time.
# Once configured, the build step itself re-runs cmake when a file changes.
build_target() {
  if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$src" -B "$build" "${generator[@]}" -DCMAKE_CXX_COMPILER="$clangxx" \
          -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  fi
  cmake --build "$build" --target "$target" -j4
}
if command -v flock >/dev/null; then
  exec 9>"$build/.build-lock"
  flock 9
  build_target
  flock -u 9
else
  build_target
fi
# libFuzzer's own failure code is 77, which ctest reads as skipped: a found
# fault exits with 1 instead, its input saved beside the binary.
"$build/$target" -max_total_time="$seconds" -seed=1 -max_len=512 -len_control=0 -rss_limit_mb=4096 -timeout=25 \
  -error_exitcode=1 -artifact_prefix="$build/$target-"
