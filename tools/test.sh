#!/bin/sh
# Builds dovran and runs every test stage; this is the README's test command
# and what CI runs. Stages, in order:
#
#   format every C and C++ source of the tree formatted as .clang-format
#          says (clang-format 14)
#   build  the normal build (build/) and all its tests
#   asan   the same under AddressSanitizer + UBSan (build-asan/)
#   random random view-object, derived-view and aside-log commands
#          (tests/fuzz/vn_random.tcl) run by the sanitizer build's runtime
#          with fixed seeds, two runs side by side (about 20-60 seconds)
#   fuzz   clang build of the tests/fuzz targets (build-fuzz/), each run for a
#          bounded time, seeded from tests/fuzz/corpus/<target>/
#   tsan   ThreadSanitizer build (build-tsan/) running the ctest label threads
#
# DOVRAN_STAGES picks stages (default "format build asan random fuzz tsan");
# DOVRAN_FUZZ_BUDGET is the fuzzing time in seconds shared by all targets
# (default 300; each target gets between 10 and 60 seconds of it).
set -e
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=$(nproc)
stages=${DOVRAN_STAGES:-format build asan random fuzz tsan}
fuzz_budget=${DOVRAN_FUZZ_BUDGET:-300}
# A hung test is stopped instead of eating the CI's time.
ctest_args="--output-on-failure --no-tests=error --timeout 900 -j $jobs"
timings=""

stage_begin() {
  stage_name=$1
  stage_start=$(date +%s)
  echo "==== stage $stage_name"
}

stage_end() {
  seconds=$(( $(date +%s) - stage_start ))
  echo "==== stage $stage_name: $1 in ${seconds}s"
  timings="$timings
  $stage_name: $1 (${seconds}s)"
}

wants() {
  case " $stages " in *" $1 "*) return 0 ;; esac
  return 1
}

tools/install-deps.sh
total_start=$(date +%s)

if wants format; then
  stage_begin format
  # The tracked sources; a tree without its history has no untracked files
  # to leave out.
  sources=$(git ls-files -- '*.c' '*.cc' '*.h' 2>/dev/null) ||
    sources=$(find bench binding channels engine image startup tests \
                \( -name '*.c' -o -name '*.cc' -o -name '*.h' \) -print)
  # Prints every difference; any one fails the stage.
  echo "$sources" | xargs clang-format-14 --dry-run --Werror
  stage_end "passed ($(echo "$sources" | wc -l) files)"
fi

if wants build; then
  stage_begin build
  cmake -S . -B build
  cmake --build build -j "$jobs"
  (cd build && ctest $ctest_args)
  stage_end passed
fi

if wants asan; then
  stage_begin asan
  cmake -S . -B build-asan -DDOVRAN_SANITIZE=ON -DDOVRAN_BENCH=OFF
  cmake --build build-asan -j "$jobs"
  (cd build-asan &&
     ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 \
       ctest $ctest_args)
  stage_end passed
fi

if wants random; then
  stage_begin random
  cmake -S . -B build-asan -DDOVRAN_SANITIZE=ON -DDOVRAN_BENCH=OFF
  cmake --build build-asan -j "$jobs" --target dovran_image
  # The runs commit often: their files go to memory when the host has it.
  scratch_root=${TMPDIR:-/tmp}
  if [ -d /dev/shm ] && [ -w /dev/shm ]; then scratch_root=/dev/shm; fi
  scratch=$(mktemp -d "$scratch_root/vn_random.XXXXXX")
  random_run() {
    run_name=$1
    shift
    ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 \
      build-asan/dovran tests/fuzz/vn_random.tcl -dir "$scratch/$run_name" "$@" \
      > "$scratch/$run_name.log" 2>&1
  }
  # Mixed scenarios checked against models, and long chaos rounds. A failure
  # prints its -seeds value and round; rerun that round alone with -first and
  # -rounds 1 (and -record, to cut it down with -replay).
  status=0
  random_run mixed -seeds "$(seq -s ' ' 1 50)" -rounds 25 &
  mixed=$!
  random_run chaos -seeds "$(seq -s ' ' 1 40)" -rounds 3 -only Chaos -steps 800 &
  chaos=$!
  wait $mixed || status=1
  wait $chaos || status=1
  tail -n 30 "$scratch/mixed.log" "$scratch/chaos.log"
  rm -rf "$scratch"
  if [ $status -ne 0 ]; then
    stage_end failed
    exit 1
  fi
  stage_end passed
fi

if wants fuzz; then
  stage_begin fuzz
  if [ ! -f tests/fuzz/CMakeLists.txt ]; then
    stage_end "skipped (no tests/fuzz/CMakeLists.txt)"
  else
    CC=clang CXX=clang++ cmake -S . -B build-fuzz -DDOVRAN_FUZZ=ON \
      -DDOVRAN_BENCH=OFF
    targets=$(cut -d' ' -f1 build-fuzz/fuzz-targets.txt)
    count=$(echo $targets | wc -w)
    if [ "$count" -eq 0 ]; then
      stage_end "skipped (no fuzz targets)"
    else
      cmake --build build-fuzz -j "$jobs" --target fuzz_targets
      each=$(( fuzz_budget / count ))
      if [ "$each" -lt 10 ]; then each=10; fi
      if [ "$each" -gt 60 ]; then each=60; fi
      while read -r name binary; do
        # Inputs the fuzzer finds go to a scratch corpus, so the committed
        # seeds never change. Crash inputs land in build-fuzz/artifacts/.
        scratch="$root/build-fuzz/corpus/$name"
        mkdir -p "$scratch" "$root/build-fuzz/artifacts"
        seeds=""
        if [ -d "tests/fuzz/corpus/$name" ]; then
          seeds="$root/tests/fuzz/corpus/$name"
        fi
        echo "---- fuzzing $name for ${each}s"
        "$binary" -max_total_time="$each" -timeout=20 -rss_limit_mb=2048 \
          -print_final_stats=1 \
          -artifact_prefix="$root/build-fuzz/artifacts/$name-" \
          "$scratch" $seeds </dev/null
      done < build-fuzz/fuzz-targets.txt
      stage_end "passed ($count targets, ${each}s each)"
    fi
  fi
fi

if wants tsan; then
  stage_begin tsan
  cmake -S . -B build-tsan -DDOVRAN_TSAN=ON -DDOVRAN_BENCH=OFF
  # Only what the threads-labelled tests run gets built: the runtime for
  # script tests, the test binary itself for the others.
  tests=$(cd build-tsan && ctest -N -L threads | sed -n 's/^ *Test *#[0-9]*: //p')
  if [ -z "$tests" ]; then
    stage_end "skipped (no test labelled threads)"
  else
    build_targets=""
    for t in $tests; do
      case $t in
        script.*) build_targets="$build_targets dovran_image" ;;
        *) build_targets="$build_targets $t" ;;
      esac
    done
    build_targets=$(echo $build_targets | tr ' ' '\n' | sort -u | tr '\n' ' ')
    cmake --build build-tsan -j "$jobs" --target $build_targets
    # ThreadSanitizer's shadow memory cannot cope with every address layout
    # the kernel's randomisation produces; a fixed layout avoids that.
    fixed_layout=""
    if setarch "$(uname -m)" -R true 2>/dev/null; then
      fixed_layout="setarch $(uname -m) -R"
    fi
    # The tests' TSAN_OPTIONS (suppressions, halt on the first report) are
    # set by tests/CMakeLists.txt.
    (cd build-tsan && $fixed_layout ctest $ctest_args -L threads)
    stage_end passed
  fi
fi

echo "==== all stages done in $(( $(date +%s) - total_start ))s:$timings"
