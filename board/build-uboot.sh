#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds U-Boot for the emulated Malta board from Debian's u-boot source package, with
# the commands that take files over the console (loadx, loady, loads) that Debian's own
# u-boot-qemu leaves out, and an autoboot count-down of 3 s (a key stops it, as on a real
# board) before a boot command that says loudly that nothing stopped it.
#   board/build-uboot.sh SOURCE_DIR WORK_DIR DEFCONFIG CROSS_PREFIX IMAGE OUTPUT
# DEFCONFIG: maltael_defconfig or malta_defconfig. IMAGE: the file of the build that
# the emulator's -bios takes: u-boot-swap.bin on little-endian (QEMU's Malta swaps the
# words of a -bios image there), u-boot.bin on big-endian. The build stays in WORK_DIR.
# With a cache (scripts/cache.sh), an image made before from the same source package,
# configuration, script and compiler is taken from there.
set -euo pipefail
source=$1 work=$2 defconfig=$3 cross=$4 image=$5 output=$6
. "$(dirname "$0")/../scripts/cache.sh"
key=
if [ -f "$source.version" ]; then
  key=$(cache_key "$(cat "$source.version")" "$defconfig $image" "$(cat "$0")" "$("${cross}gcc" --version)")
  cache_take u-boot "$key" "$output" && { echo "U-Boot: kept from an earlier build"; exit 0; }
fi
make=(make -C "$source" O="$work" CROSS_COMPILE="$cross" -s)
{
  "${make[@]}" "$defconfig"
  "$source/scripts/config" --file "$work/.config" -e CMD_LOADB -e CMD_LOADS -e AUTOBOOT --set-val BOOTDELAY 3 \
    -e USE_BOOTCOMMAND --set-str BOOTCOMMAND "echo '*** autoboot was not stopped: there is nothing to boot ***'"
  "${make[@]}" olddefconfig
} >"$work.config.log" 2>&1
for option in CONFIG_CMD_LOADB=y CONFIG_CMD_LOADS=y CONFIG_AUTOBOOT=y CONFIG_BOOTDELAY=3 CONFIG_USE_BOOTCOMMAND=y; do
  grep -qx "$option" "$work/.config" || { echo "U-Boot's config lacks $option" >&2; exit 1; }
done
if ! "${make[@]}" -j"$(nproc)" >"$work.build.log" 2>&1; then
  tail -n 40 "$work.build.log" >&2
  exit 1
fi
cp "$work/$image" "$output"
[ -z "$key" ] || cache_keep u-boot "$key" "$output"
