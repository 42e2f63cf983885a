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
cmake --build "$build" --target tez-train-ffd tez-eval-ffd -j"$threads"
eval="$build/tools/train_ffd/tez-eval-ffd"
# The face detector's spread about the true-eye boxes, measured on the
# training faces (shrunk and degraded as the benchmark's): the training boxes
# are drawn from it.
spread="$build/detector_spread.txt"
echo "== tez-eval-ffd --list training.txt --spread"
"$eval" --data "$data" --list training.txt --spread "$spread" --threads "$threads"
"$build/tools/train_ffd/tez-train-ffd" --data "$data" --out "$root/models" --threads "$threads" --spread "$spread" "$@"
cmake --build "$build" --target tez-eval-ffd -j"$threads"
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
echo "== tez-eval-ffd --small --aflw-origin 1"
"$eval" --data "$data" --small --threads "$threads" --aflw-origin 1
echo "== tez-eval-ffd --aflw-origin 1, --detector --aflw-origin 1"
"$eval" --data "$data" --aflw-origin 1
"$eval" --data "$data" --detector --aflw-origin 1
echo "== tez-eval-ffd --detector --list training.txt (the training faces' marks against the same boxes)"
"$eval" --data "$data" --detector --list training.txt
echo "== tez-eval-ffd --fallback (where the errors lie per bin, by head pose; the curves are chosen on fallback.sh's)"
"$eval" --data "$data" --fallback --threads "$threads"
echo "== tez-eval-ffd --marks"
"$eval" --data "$data" --marks
echo "== tez-eval-ffd --diagnose"
"$eval" --data "$data" --diagnose --threads "$threads"
# The locator's curves of the earlier tables, as tez-eval-ffd --small --plot
# wrote them with those tables (round 1: built at 2ba4bf4; round 2: the
# tables before the face detector's round-3 tables; round 3: the tables
# trained after them, before its round-4 tables; the printouts are
# round2/train.sh.txt and round3/train.sh.txt), drawn beside the new ones.
gnuplot -e "dir='$plot_dir'; out='$root/models/facial_features_small_faces.png'; round1='$root/tools/train_ffd/round1'; round2='$root/tools/train_ffd/round2'; round3='$root/tools/train_ffd/round3'" "$root/tools/train_ffd/small_faces.gp"
echo "wrote $root/models/facial_features_small_faces.png"
