#!/usr/bin/env bash
# Builds a fuzz target with clang and runs it briefly: SOURCE_DIR BUILD_DIR TARGET.
set -euo pipefail
src="$1" build="$2" target="$3"
clangxx="$(command -v clang++ || true)"
if [ -z "$clangxx" ]; then
  echo "clang++ not found: $target skipped"
  exit 77
fi
generator=()
command -v ninja >/dev/null && generator=(-G Ninja)
cmake -S "$src" -B "$build" "${generator[@]}" -DCMAKE_CXX_COMPILER="$clangxx" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target "$target" -j4
"$build/$target" -max_total_time=20 -seed=1 -max_len=512 -len_control=0 -rss_limit_mb=4096
