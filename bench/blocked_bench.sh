#!/bin/sh
# Sets up and runs the blocked-view benchmark in a scratch directory. SQLite's
# development files are the peer it measures against (without them it
# builds with fewer ratios).
# Usage: bench/blocked_bench.sh [build directory]
set -e
. "$(dirname "$0")/prepare.sh"
bench_build blocked_bench "$1"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"
"$bench_binary"
