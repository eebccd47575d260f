#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the Debian 12 packages that building and testing need, when any is missing.
set -euo pipefail

packages=(
  cmake make g++ binutils                         # native build
  pkg-config file                                 # packages: the pkg-config consumer, cpack's shlibs
  lintian help2man                                # packages: Debian's checks, sercat's manual page
  libgtest-dev googletest                         # tests: the library, and its sources for cross builds
  g++-mips-linux-gnu g++-mipsel-linux-gnu qemu-user  # MIPS32 builds, run under emulation
  clang-tidy clang-format cppcheck                # static analysis
  clang                                           # the clang preset
  valgrind                                        # memory checking
  qemu-system-mips python3                        # the emulated boards, and the host's end of their UART
  cpio gzip dpkg-dev xz-utils bzip2               # boards: the initramfs, Debian's packages and sources
  flex bison bc                                   # boards: building the big-endian kernel
  picocom tio                                     # the terminals sercat is measured beside
  lrzsz libssl-dev                                # file transfers: lrzsz's peers, U-Boot's host tools
  python3-pexpect                                 # scripts: pexpect driving picocom, beside sercat's own
  python3-serial ser2net                          # the shared port: pySerial's RFC 2217 client, ser2net beside sercat
  ninja-build mmdebstrap arch-test blhc           # build checks: Ninja Multi-Config, clean Debian build roots (i386 too), build flags
  g++-riscv64-linux-gnu g++-powerpc64le-linux-gnu g++-arm-linux-gnueabi  # build checks: other architectures, under qemu-user
)

# --list: print the packages and stop (CI installs them itself).
if [ "${1:-}" = "--list" ]; then
  printf '%s\n' "${packages[@]}"
  exit 0
fi

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
echo "installing: ${missing[*]}"
"${sudo[@]}" apt-get update
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
