#!/bin/sh
# Sets up and runs the query benchmark (grouping, duplicate removal, join
# and look-ups against SQLite). SQLite's development files are the peer it
# measures against (without them it builds with fewer ratios).
# Usage: bench/query_bench.sh [build directory]
set -e
. "$(dirname "$0")/prepare.sh"
bench_build query_bench "$1"
"$bench_binary"
