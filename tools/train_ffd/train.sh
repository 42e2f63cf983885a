#!/usr/bin/env bash
# Regenerates models/facial_features_eye.bin and models/facial_features_mouth.bin
# (deterministic: fixed seed, the same bytes for any thread count), then
# rebuilds and prints every figure of the eye and mouth section of
# models/README.md and draws models/facial_features_small_faces.png.
# Data: TEZ_DATA_DIR, else ../shared/data beside the repository. BUILD_DIR
# (default build-train-ffd) and THREADS (default 8) may be set; extra
# arguments go to the trainer (e.g. --seed N).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
data=${TEZ_DATA_DIR:-$root/../shared/data}
build=${BUILD_DIR:-$root/build-train-ffd}
threads=${THREADS:-8}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTEZ_DATA_DIR="$data" >/dev/null
cmake --build "$build" --target tez-train-ffd -j"$threads"
"$build/tools/train_ffd/tez-train-ffd" --data "$data" --out "$root/models" --threads "$threads" "$@"
cmake --build "$build" --target tez-eval-ffd -j"$threads"
eval="$build/tools/train_ffd/tez-eval-ffd"
echo "== tez-eval-ffd (reference boxes)"
"$eval" --data "$data"
echo "== tez-eval-ffd --jitter"
"$eval" --data "$data" --jitter
echo "== tez-eval-ffd --detector"
"$eval" --data "$data" --detector
plot_dir="$build/small-faces-plot"
mkdir -p "$plot_dir"
echo "== tez-eval-ffd --small"
"$eval" --data "$data" --small --threads "$threads" --plot "$plot_dir"
echo "== tez-eval-ffd --diagnose"
"$eval" --data "$data" --diagnose --threads "$threads"
gnuplot -e "dir='$plot_dir'; out='$root/models/facial_features_small_faces.png'" "$root/tools/train_ffd/small_faces.gp"
echo "wrote $root/models/facial_features_small_faces.png"
