#!/bin/sh
# Script-level benchmarks of dovran against tclsh8.6 with SQLite. Installs
# what is missing (bench/setup.sh), builds the runtime in its own build tree,
# runs every workload on both sides and writes bench/RESULTS.md. Arguments
# go to bench/driver.tcl:
#
#     bench/run.sh              10^6 rows, 5 runs
#     bench/run.sh -quick       10^5 rows, 3 runs
#     bench/run.sh -runs 9 -rows 200000 -only scan,update
#
# DOVRAN_BENCH_BUILD names the build tree (default build-bench; it is
# configured without sanitizers). DOVRAN_BENCH_EXE skips the build of the
# runtime and measures that one instead. The selections are also measured
# against plain C++ loops over the same columns (bench/scan_limit.cc), which
# are built in the build tree either way.
set -e
cd "$(dirname "$0")/.."
bench/setup.sh
build=${DOVRAN_BENCH_BUILD:-build-bench}
mkdir -p "$build"
log="$build/bench-build.log"
targets="scan_limit"
[ -n "$DOVRAN_BENCH_EXE" ] || targets="dovran_image scan_limit"
echo "bench: building $targets in $build (log in $log)" >&2
if ! { cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
         -DDOVRAN_SANITIZE=OFF -DDOVRAN_TSAN=OFF -DDOVRAN_FUZZ=OFF \
         -DDOVRAN_BENCH=OFF &&
       cmake --build "$build" -j "$(nproc)" --target $targets; } >"$log" 2>&1
then
  tail -n 30 "$log" >&2
  echo "bench: build failed" >&2
  exit 1
fi
exe=${DOVRAN_BENCH_EXE:-$build/dovran}
exec tclsh8.6 bench/driver.tcl -dovran "$exe" -limit "$build/scan_limit" "$@"
