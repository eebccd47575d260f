#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Makes the board's initramfs (a gzip-compressed cpio archive).
#   board/make-initramfs.sh OUTPUT SYSROOT STRIP BUSYBOX INIT CONFIG_DIR FILE...
# The image holds busybox, the init program, the cross toolchain's runtime libraries
# (from SYSROOT/lib), the files of CONFIG_DIR under /etc/board, and each FILE stripped
# at its own absolute path, so that programs find each other (and their libraries,
# through their run path) as they do in the build tree. Shared libraries among the
# files are also put in /lib under their file names; kernel modules (*.ko) go to
# /lib/modules only, for init to load.
set -euo pipefail
output=$1 sysroot=$2 strip=$3 busybox=$4 init=$5 config=$6
shift 6
root=$output.root
rm -rf "$root"
mkdir -p "$root"/{bin,dev,proc,sys,tmp,lib/modules,etc/board}
cp "$busybox" "$root/bin/busybox"
cp "$init" "$root/init"
chmod 755 "$root/init" "$root/bin/busybox"
cp "$config"/* "$root/etc/board/"
for lib in ld.so.1 libc.so.6 libm.so.6 libstdc++.so.6 libgcc_s.so.1 libpthread.so.0 libdl.so.2 librt.so.1; do
  cp -L "$sysroot/lib/$lib" "$root/lib/$lib"
done
for file in "$@"; do
  case $file in *.ko) cp "$file" "$root/lib/modules/"; continue ;; esac
  mkdir -p "$root$(dirname "$file")"
  cp -L "$file" "$root$file"
  "$strip" --strip-debug "$root$file" 2>/dev/null || true
  case $(basename "$file") in *.so|*.so.*) cp -L "$root$file" "$root/lib/$(basename "$file")" ;; esac
done
(cd "$root" && find . | LC_ALL=C sort | cpio --quiet -o -H newc -R 0:0) | gzip -1 > "$output.part"
mv "$output.part" "$output"
rm -rf "$root"
