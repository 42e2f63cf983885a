#!/bin/sh
# Regenerates models/face_detection_cascades.cpp from the public data with a
# fixed seed (deterministic for any thread count). Usage:
#   tools/train/train_all.sh [build-dir]      (default: build-train)
# The data folder is ../shared/data beside the repository, or $TEZ_DATA_DIR.
set -e
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-"$root/build-train"}
[ -f "$build/build.ninja" ] || [ -f "$build/Makefile" ] ||
    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release
cmake --build "$build" --target tez-train -j4
"$build/tools/train/tez-train" --threads 8 --seed 20261226 --out "$root/models/face_detection_cascades.cpp"
