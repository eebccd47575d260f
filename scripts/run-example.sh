#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Sets up a fresh machine, builds, and runs the main job: sercat --loopback, which opens
# a pseudo-terminal through the library with an echo peer on the other side, so the
# bytes sent come back. Exits non-zero unless the text and the hex line come back whole.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset native >/dev/null
cmake --build --preset native --target cserialport_sercat cserialport_bench
sercat=./build/native/tools/sercat/sercat

text='hello through the serial port'
echo "\$ echo '$text' | sercat --loopback"
got=$(echo "$text" | "$sercat" --loopback)
printf '%s\n' "$got"
hex='00000000  61 6c 6c 20 62 79 74 65  73 3a 20 00 01 7f ff     |all bytes: ....|'
echo "\$ printf 'all bytes: \\000\\001\\177\\377' | sercat --loopback --hex"
got_hex=$(printf 'all bytes: \000\001\177\377' | "$sercat" --loopback --hex)
printf '%s\n' "$got_hex"

if [ "$got" != "$text" ] || [ "$got_hex" != "$hex" ]; then
  echo "run-example: the loopback did not give back what was sent" >&2
  exit 1
fi
