#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds a board kernel from Debian's linux-source package: tinyconfig plus a fragment.
#   board/build-kernel.sh SOURCE_PACKAGE_DIR WORK_DIR FRAGMENT CROSS_PREFIX OUTPUT
# The source tree and the build stay in WORK_DIR, so a later run rebuilds only what
# changed; OUTPUT receives vmlinux. With a cache (scripts/cache.sh), a kernel made before
# from the same source package, fragment, script and compiler is taken from there.
set -euo pipefail
package=$1 work=$2 fragment=$3 cross=$4 output=$5
. "$(dirname "$0")/../scripts/cache.sh"
key=
if [ -f "$package.version" ]; then
  key=$(cache_key "$(cat "$package.version")" "$(cat "$fragment" "$0")" "$("${cross}gcc" --version)")
  cache_take kernel "$key" "$output" && { echo "kernel: kept from an earlier build"; exit 0; }
fi
jobs=$(nproc)
mkdir -p "$work"
if [ ! -f "$work/source/Makefile" ]; then
  rm -rf "$work/source"
  mkdir -p "$work/source"
  tar xf "$package"/usr/src/linux-source-*.tar.xz -C "$work/source" --strip-components=1
fi
make=(make -C "$work/source" O="$work/out" ARCH=mips CROSS_COMPILE="$cross" -s)
{
  "${make[@]}" tinyconfig
  "$work/source/scripts/kconfig/merge_config.sh" -m -O "$work/out" "$work/out/.config" "$fragment"
  "${make[@]}" olddefconfig
} >"$work/config.log" 2>&1
# Every option of the fragment must have survived; a typo or a missing dependency
# would otherwise give a kernel that boots into nothing.
missing=0
while IFS= read -r line; do
  case $line in CONFIG_*=*) grep -qxF "$line" "$work/out/.config" || { echo "kernel config lacks $line" >&2; missing=1; } ;; esac
done < "$fragment"
[ $missing -eq 0 ] || exit 1
if ! "${make[@]}" -j"$jobs" vmlinux >"$work/build.log" 2>&1; then
  tail -n 40 "$work/build.log" >&2
  exit 1
fi
cp "$work/out/vmlinux" "$output"
[ -z "$key" ] || cache_keep kernel "$key" "$output"
