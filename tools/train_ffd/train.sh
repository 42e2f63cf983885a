#!/usr/bin/env bash
# Regenerates models/facial_features_eye.cpp and models/facial_features_mouth.cpp
# from /work/shared/data (deterministic: fixed seed), then rebuilds and prints
# the held-out figures. Extra arguments go to the trainer (e.g. --seed N).
# BUILD_DIR (default build-train-ffd) and THREADS (default 8) may be set.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD_DIR:-$root/build-train-ffd}
threads=${THREADS:-8}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target tez-train-ffd -j"$threads"
"$build/tools/train_ffd/tez-train-ffd" --out "$root/models" --threads "$threads" "$@"
cmake --build "$build" --target tez-eval-ffd -j"$threads"
"$build/tools/train_ffd/tez-eval-ffd"
"$build/tools/train_ffd/tez-eval-ffd" --jitter
"$build/tools/train_ffd/tez-eval-ffd" --detector
