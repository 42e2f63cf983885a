#!/usr/bin/env bash
# Regenerates the face recognition tables (models/face_recognition_eye_refiner.bin,
# face_recognition_decoys.bin, face_recognition_svm.bin and
# face_recognition_training_report.txt) from ../shared/data, rebuilds the
# library with them and prints every figure of the recognition section of
# models/README.md, writing its curve to models/face_recognition_curve.png.
# Deterministic: fixed seeds; the same bytes for any thread count.
# BUILD_DIR (default build-train-facerec) and THREADS (default 8) may be set;
# extra arguments go to the trainer.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD_DIR:-$root/build-train-facerec}
threads=${THREADS:-8}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target tez-train-facerec -j"$threads"
"$build/tools/train_facerec/tez-train-facerec" --out "$root/models" --threads "$threads" "$@"
cmake --build "$build" --target tez-eval-facerec -j"$threads"
echo "== tez-eval-facerec refiner"
"$build/tools/train_facerec/tez-eval-facerec" refiner --threads "$threads"
echo "== tez-eval-facerec light"
"$build/tools/train_facerec/tez-eval-facerec" light --threads "$threads"
echo "== tez-eval-facerec"
"$build/tools/train_facerec/tez-eval-facerec" --threads "$threads" --curve "$build/face_recognition_curve.dat" \
    --plot "$root/models/face_recognition_curve.png" --plot-before "$root/tools/train_facerec/curve_before.dat"
