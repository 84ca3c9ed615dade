#!/bin/sh
# Builds dovran and runs every test: the normal build, then the ASan+UBSan
# build. This is the README's test command and what CI runs.
set -e
cd "$(dirname "$0")/.."
tools/install-deps.sh
jobs=$(nproc)
cmake -S . -B build
cmake --build build -j "$jobs"
(cd build && ctest --output-on-failure -j "$jobs")
cmake -S . -B build-asan -DDOVRAN_SANITIZE=ON -DDOVRAN_BENCH=OFF
cmake --build build-asan -j "$jobs"
(cd build-asan && ASAN_OPTIONS=detect_leaks=0 ctest --output-on-failure -j "$jobs")
