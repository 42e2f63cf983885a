#!/bin/sh
# Regenerates models/face_detection_cascades.bin from the public data with a
# fixed seed (deterministic for any thread count), then measures the new
# tables on the held-out benchmarks and draws the plots of models/README.md.
# Usage:
#   tools/train/train_all.sh [build-dir]      (default: build-train)
# The data folder is ../shared/data beside the repository, or $TEZ_DATA_DIR.
# Every figure of the face detection section of models/README.md is printed
# here: the trainer's validation table and chosen operating points, then
# tez-eval's held-out rows, hard photos and angle sweep.
set -e
start=$(date +%s)
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-"$root/build-train"}
[ -f "$build/build.ninja" ] || [ -f "$build/Makefile" ] ||
    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release
cmake --build "$build" --target tez-train -j4
"$build/tools/train/tez-train" --threads 8 --seed 20261226 --out "$root/models/face_detection_cascades.bin"
cmake --build "$build" --target tez-eval -j4
mkdir -p "$build/plots"
"$build/tools/eval/tez-eval" --threads 8 --plots "$build/plots"
if command -v gnuplot >/dev/null; then
    gnuplot -e "dir='$build/plots'; before='$root/tools/eval/previous'; round1='$root/tools/eval/round1'; round2='$root/tools/eval/round2'; round3='$root/tools/eval/round3'; out='$root/models'" \
        "$root/tools/eval/plots.gp"
else
    echo "gnuplot not found: plots not drawn" >&2
fi
echo "train_all.sh: $(( $(date +%s) - start )) s"
