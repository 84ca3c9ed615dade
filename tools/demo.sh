#!/bin/sh
# Builds the runtime (installing missing Debian packages first) and runs the
# demo script on it. Arguments are passed on to the script.
set -e
cd "$(dirname "$0")/.."
tools/install-deps.sh
cmake -S . -B build
cmake --build build -j "$(nproc)"
exec build/dovran examples/demo.tcl "$@"
