#!/bin/sh
# Sets up and runs the keyed look-up benchmark. SQLite's development files
# are the peer it measures against (without them it builds with fewer
# ratios).
# Usage: bench/keyed_bench.sh [build directory]
set -e
. "$(dirname "$0")/prepare.sh"
bench_build keyed_bench "$1"
"$bench_binary"
