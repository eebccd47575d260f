#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Sets up a fresh machine, builds, and runs the main job: sercat --loopback, which opens
# a pseudo-terminal through the library with an echo peer on the other side, so the
# bytes sent come back.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset native >/dev/null
cmake --build --preset native --target sercat cserialport_bench
sercat=./build/native/tools/sercat/sercat
echo "\$ echo 'hello through the serial port' | sercat --loopback"
echo 'hello through the serial port' | "$sercat" --loopback
echo "\$ printf 'all bytes: \\000\\001\\177\\377' | sercat --loopback --hex"
printf 'all bytes: \000\001\177\377' | "$sercat" --loopback --hex
