#!/bin/sh
# Sets up and runs the sort benchmark. SQLite's development files are the
# peer it measures against (without them it builds with fewer ratios).
# Usage: bench/sort_bench.sh [build directory]
set -e
. "$(dirname "$0")/prepare.sh"
bench_build sort_bench "$1"
"$bench_binary"
