#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the native build's Debian packages into this machine with apt-get, checks that
# ldconfig's trigger ran and that pkg-config adds no directories, builds the consumer
# example against /usr with find_package and with pkg-config, runs both, and removes the
# packages again. Changes the system: meant for a throwaway machine (CI) and run as root.
# Needs the packages of a finished native preset (scripts/test.sh native).
set -euo pipefail
cd "$(dirname "$0")/.."
[ "$(id -u)" -eq 0 ] || { echo "check-deb-install: needs root, skipped"; exit 0; }

shopt -s nullglob
debs=(build/native/packages/libcserialport1_*.deb build/native/packages/libcserialport-dev_*.deb
      build/native/packages/cserialport-tools_*.deb)
[ ${#debs[@]} -eq 3 ] || { echo "check-deb-install: no packages in build/native/packages"; exit 1; }
if dpkg-query -W libcserialport1 >/dev/null 2>&1; then
  echo "check-deb-install: libcserialport1 is installed already; not touching it"; exit 1
fi

work=$(mktemp -d)
remove() {
  DEBIAN_FRONTEND=noninteractive apt-get purge -y libcserialport1 libcserialport-dev cserialport-tools >/dev/null || true
  rm -rf "$work"
}
trap remove EXIT

DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${debs[@]/#/./}"
sercat --version
ldconfig -p | grep -q 'libcserialport\.so\.1 ' || { echo "check-deb-install: ldconfig's trigger did not run"; exit 1; }
flags=$(pkg-config --cflags --libs cserialport)
[ "$(echo $flags)" = "-lcserialport -lkest" ] || { echo "check-deb-install: pkg-config gives '$flags'"; exit 1; }

check() { # program: it must open its pty and move bytes both ways
  "$1" | tee "$work/out"
  grep -q '^round trip: yes$' "$work/out"
}
cmake -S examples/consumer -B "$work/cmake" >/dev/null && cmake --build "$work/cmake" >/dev/null
check "$work/cmake/consumer"
make -s -C "$work" -f "$PWD/examples/consumer/Makefile"
check "$work/consumer"
echo "check-deb-install: the packages install with apt-get and both consumers run against /usr"
