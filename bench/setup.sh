#!/bin/sh
# Installs what the script-level benchmarks need besides the build's own
# packages: tclsh8.6 and SQLite's Tcl binding, the peer dovran is measured
# against. Like tools/install-deps.sh it does nothing when all is there.
set -e
cd "$(dirname "$0")/.."
DOVRAN_EXTRA_PACKAGES="tcl8.6 libsqlite3-tcl $DOVRAN_EXTRA_PACKAGES" \
  exec tools/install-deps.sh
