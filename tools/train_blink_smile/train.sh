#!/bin/bash
# Regenerates models/blink_classifier.bin and models/smile_classifier.bin and
# prints the held-out figures. Usage: tools/train_blink_smile/train.sh [BUILD_DIR]
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${1:-$root/build-train-blink-smile}"
data="${TEZ_DATA_DIR:-$root/../shared/data}"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTEZ_DATA_DIR="$data" >/dev/null
cmake --build "$build" --target tez-train-blink-smile -j4
"$build/tools/train_blink_smile/tez-train-blink-smile" --data "$data" --out "$root/models" --threads 6 "${@:2}"
