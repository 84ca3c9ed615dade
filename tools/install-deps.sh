#!/bin/sh
# Installs the Debian packages that building and testing dovran need, when
# any of them is missing; on a machine that has everything it does nothing.
# Needs root (or sudo). DOVRAN_EXTRA_PACKAGES names more packages to check.
set -e
packages="cmake make g++ tcl8.6 tcl8.6-dev zlib1g-dev tcl-vfs tcl-thread tzdata
          libgtest-dev clang libclang-rt-14-dev clang-format-14 $DOVRAN_EXTRA_PACKAGES"
missing=""
for p in $packages; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" \
    || missing="$missing $p"
done
[ -z "$missing" ] && exit 0

echo "install-deps: installing$missing"
if [ "$(id -u)" -eq 0 ]; then
  as_root=""
elif command -v sudo >/dev/null 2>&1; then
  as_root="sudo"
else
  echo "install-deps: missing packages and neither root nor sudo:$missing" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
$as_root apt-get update
$as_root apt-get install -y --no-install-recommends $missing
