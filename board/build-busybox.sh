#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds a static busybox from Debian's source package, with Debian's own configuration
# of busybox-static.
#   board/build-busybox.sh SOURCE_DIR WORK_DIR CROSS_PREFIX OUTPUT
# With a cache (scripts/cache.sh), one made before from the same source package, script
# and compiler is taken from there.
set -euo pipefail
source=$1 work=$2 cross=$3 output=$4
. "$(dirname "$0")/../scripts/cache.sh"
key=
if [ -f "$source.version" ]; then
  key=$(cache_key "$(cat "$source.version")" "$(cat "$0")" "$("${cross}gcc" --version)")
  cache_take busybox "$key" "$output" && { echo "busybox: kept from an earlier build"; exit 0; }
fi
mkdir -p "$work"
cp "$source/debian/config/pkg/static" "$work/.config"
make=(make -C "$source" O="$work" ARCH=mips CROSS_COMPILE="$cross" -s)
log=$work/build.log
if ! { "${make[@]}" oldconfig </dev/null && "${make[@]}" -j"$(nproc)" busybox; } >"$log" 2>&1; then
  tail -n 40 "$log" >&2
  exit 1
fi
cp "$work/busybox" "$output"
[ -z "$key" ] || cache_keep busybox "$key" "$output"
