#!/usr/bin/env bash
# Sets up a fresh machine, builds, and runs the example: a pseudo-terminal pair opened
# through the library, with bytes sent both ways.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset native >/dev/null
cmake --build --preset native --target pty_roundtrip
./build/native/examples/pty_roundtrip
