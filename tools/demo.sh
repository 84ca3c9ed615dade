#!/bin/sh
# Builds the runtime (installing missing Debian packages first), packs the
# demo program in examples/demo into build/demo and runs it. Arguments are
# passed on to the program.
set -e
cd "$(dirname "$0")/.."
tools/install-deps.sh
cmake -S . -B build
cmake --build build -j "$(nproc)"
build/dovran -pack -force -o build/demo examples/demo
exec build/demo "$@"
