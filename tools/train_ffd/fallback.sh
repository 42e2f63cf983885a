#!/usr/bin/env bash
# The fallback curves of the eye points on validation faces: tables trained
# with every tenth faces_5pt training face left out (tez-train-ffd
# --holdout-every 10, otherwise as train.sh trains them), built into a copy
# of the tree, then tez-eval-ffd --fallback on the small faces of the faces
# left out (training persons only; the held-out test faces are not used).
# Deterministic as train.sh. Data: TEZ_DATA_DIR, else ../shared/data beside
# the repository; WORK_DIR (default build-ffd-fallback) and THREADS
# (default 8) may be set. BIOID_HOLDOUT_EVERY=N also leaves every Nth BioID
# training frame out, for the own-size figures at the end. Extra arguments
# go to the trainer (a trial's options, e.g. --bioid-copies 8).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
data=${TEZ_DATA_DIR:-$root/../shared/data}
work=${WORK_DIR:-$root/build-ffd-fallback}
threads=${THREADS:-8}
bioid_holdout=${BIOID_HOLDOUT_EVERY:-0}
src="$work/src"
rm -rf "$src"
mkdir -p "$src"
(cd "$root" && tar --exclude='./build*' --exclude='./.git' -cf - .) | tar -xf - -C "$src"
cmake -S "$src" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTEZ_DATA_DIR="$data" >/dev/null
cmake --build "$work/build" --target tez-train-ffd tez-eval-ffd -j"$threads"
eval="$work/build/tools/train_ffd/tez-eval-ffd"
"$eval" --data "$data" --list training.txt --spread "$work/detector_spread.txt" --threads "$threads" >/dev/null
"$work/build/tools/train_ffd/tez-train-ffd" --data "$data" --out "$src/models" --threads "$threads" \
    --spread "$work/detector_spread.txt" --holdout-every 10 --bioid-holdout-every "$bioid_holdout" "$@" >/dev/null
cmake --build "$work/build" --target tez-eval-ffd -j"$threads"
echo "== tez-eval-ffd --fallback --list training.txt --holdout-every 10 (tables trained without those faces)"
"$eval" --data "$data" --fallback --list training.txt --holdout-every 10 --threads "$threads"
echo "== tez-eval-ffd --list training.txt --holdout-every 10, and --detector (the faces left out, at their own size)"
"$eval" --data "$data" --list training.txt --holdout-every 10 --bioid-holdout-every "$bioid_holdout"
"$eval" --data "$data" --detector --list training.txt --holdout-every 10 --bioid-holdout-every "$bioid_holdout"
