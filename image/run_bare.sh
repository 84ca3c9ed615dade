#!/bin/sh
# Runs a build script on the bare runtime: run_bare.sh RUNTIME SCRIPT ARGS...
# The bare runtime has no attached database, so its start-up reports the
# failed boot on standard error before the script runs. That one expected
# line is dropped; everything else the script writes is kept, and the
# script's exit status is the result.
log=$(mktemp) || exit 1
"$@" 2>"$log"
status=$?
grep -v '^application-specific initialization failed: unable to find attached database' "$log" >&2
rm -f "$log"
exit $status
