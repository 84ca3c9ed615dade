#!/bin/sh
# Installs the Debian packages that building and testing dovran needs, when
# any of them is missing. Run as root (CI runs as root); it is a no-op on a
# machine that already has everything.
set -e
packages="cmake g++ make tcl8.6 tcl8.6-dev zlib1g-dev tcl-vfs tcl-thread libgtest-dev
          clang libclang-rt-14-dev $DOVRAN_EXTRA_PACKAGES"
missing=""
for p in $packages; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
if [ -n "$missing" ]; then
  echo "installing:$missing"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update
  apt-get install -y $missing
fi
