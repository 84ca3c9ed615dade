#!/bin/sh
# Sets up and runs the storage benchmark in a scratch directory. SQLite's
# development files are the peer it measures against (without them it
# builds with fewer ratios).
# Usage: bench/storage_bench.sh [build directory]
set -e
. "$(dirname "$0")/prepare.sh"
bench_build storage_bench "$1"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"
"$bench_binary"
