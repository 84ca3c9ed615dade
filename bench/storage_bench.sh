#!/bin/sh
# Sets up and runs the storage benchmark in a scratch directory. SQLite's
# development files are the peer it measures against (without them it
# builds with fewer ratios).
# Usage: bench/storage_bench.sh [build directory]
set -e
top=$(cd "$(dirname "$0")/.." && pwd)
DOVRAN_EXTRA_PACKAGES="libbenchmark-dev libsqlite3-dev" "$top/tools/install-deps.sh"
build=${1:-$top/build-bench}
cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=Release -DDOVRAN_BENCH=ON
cmake --build "$build" -j8 --target storage_bench
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"
"$build/storage_bench"
