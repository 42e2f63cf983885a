#!/usr/bin/env bash
# Installs what a fresh Debian machine lacks, builds the library, tools and
# examples, and runs tez-demo on a sample image.
set -euo pipefail
cd "$(dirname "$0")"

# libclang-rt-dev: the libFuzzer and sanitizer runtimes of the default clang,
# which clang only recommends; the fuzz tests link them. gnuplot-nox: the
# model recipes draw their plots with it.
packages="cmake make ninja-build g++ clang libclang-rt-dev libgtest-dev libgmock-dev libbenchmark-dev libpng-dev libjpeg-dev pkg-config gnuplot-nox"
missing=""
for p in $packages; do
  dpkg -s "$p" >/dev/null 2>&1 || missing="$missing $p"
done
if [ -n "$missing" ]; then
  if [ "$(id -u)" -eq 0 ]; then apt_get="apt-get"; else apt_get="sudo apt-get"; fi
  $apt_get update -qq
  DEBIAN_FRONTEND=noninteractive $apt_get install -y -qq $missing
fi

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build

sample=../shared/data/bioid/BioID_0000.jpg
mkdir -p out
./build/examples/tez-demo info
if [ -f "$sample" ]; then
  ./build/examples/tez-demo convert "$sample" out/sample-via-nv12.png --via nv12
  echo "wrote out/sample-via-nv12.png"
fi
