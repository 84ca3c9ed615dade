# Sourced by the benchmark runners (bench/*_bench.sh). bench_build NAME
# [build directory] installs Google Benchmark and SQLite's development files
# (the peer the benchmarks measure against) when missing, builds the
# benchmark NAME in Release mode, by default in build-bench/, and sets
# bench_binary to its absolute path.
bench_build() {
  top=$(cd "$(dirname "$0")/.." && pwd)
  DOVRAN_EXTRA_PACKAGES="libbenchmark-dev libsqlite3-dev" "$top/tools/install-deps.sh"
  build=${2:-$top/build-bench}
  cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=Release -DDOVRAN_BENCH=ON
  cmake --build "$build" -j8 --target "$1"
  # Absolute, so that a runner may change directory before starting it.
  bench_binary=$(cd "$build" && pwd)/$1
}
