#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Boots the emulated MIPS Malta board (its own kernel, the 8250 driver and 16550A UARTs)
# and shows a session over a real UART: each line sent from here reaches the board's
# ttyS1, where a program using the library reads it and writes it back.
#   scripts/run-board.sh [mipsel|mips]           a session; type lines, Ctrl-D ends it
#   echo hello | scripts/run-board.sh            the same with what standard input holds
#   scripts/run-board.sh [mipsel|mips] --bench   the benchmark on the board, marked emulated
#   scripts/run-board.sh [mipsel|mips] --usb     the same session over usb-serial adapter A
#                                                (ttyUSB0); the line "!unplug" pulls it out,
#                                                "!plug" puts it back
#   scripts/run-board.sh [mipsel|mips] --uboot   the board boots U-Boot instead, and its
#                                                console is handed to sercat (this build's,
#                                                under qemu-user): Ctrl-] y sends a file to
#                                                loady, Ctrl-] q ends it
set -euo pipefail
cd "$(dirname "$0")/.."
arch=mipsel mode=session
for arg in "$@"; do
  case $arg in
    mipsel|mips) arch=$arg ;;
    --bench) mode=bench ;;
    --usb) mode=usb ;;
    --uboot) mode=uboot ;;
    *) echo "usage: scripts/run-board.sh [mipsel|mips] [--bench|--usb|--uboot]" >&2; exit 2 ;;
  esac
done
bash scripts/setup.sh
cmake --preset "board-$arch" >/dev/null
dir=build/$arch/board
if [ "$mode" = uboot ]; then
  cmake --build --preset "board-$arch" --target cserialport_board_uboot cserialport_sercat >/dev/null
  exec sh "$dir/uboot-session"
fi
cmake --build --preset "board-$arch" --target cserialport_board_image >/dev/null
boot=(bash board/boot.sh --qemu "qemu-system-$arch" --kernel "$dir/vmlinux" --initrd "$dir/initramfs.cpio.gz")

if [ "$mode" = bench ]; then
  "${boot[@]}" --mode bench --console "$dir/bench-console.log" --timeout 3600 >/dev/null
  # What the benchmark printed: the console between the board's first and last lines.
  tr -d '\r' < "$dir/bench-console.log" | sed -n '/^@@@ board up/,/^@@@ board done/p' | grep -v '^@@@\|^\[ *[0-9.]*\]\|^  measured: '
  exit 0
fi

if [ "$mode" = usb ]; then
  usb=$(mktemp -d /tmp/cserialport-usb-XXXXXX)
  "${boot[@]}" --mode session-usb --usb "$usb" --console "$dir/session-console.log" --timeout 3600 \
    >/dev/null 2>&1 &
  trap 'pkill -f -- "$usb/monitor.sock" 2>/dev/null; rm -rf "$usb"' EXIT
  echo "booting the $arch board (console: $dir/session-console.log) ..."
  python3 board/usb_peer.py --dir "$usb" --session --wait 120
  exit 0
fi

socket=$(mktemp -u /tmp/cserialport-session-XXXXXX.sock)
"${boot[@]}" --mode session --uart1 "socket:$socket" --console "$dir/session-console.log" --timeout 3600 \
  >/dev/null 2>&1 &
# The emulator runs under timeout, in a process group of its own: it is found by its socket.
trap 'pkill -f -- "$socket" 2>/dev/null; rm -f "$socket"' EXIT
echo "booting the $arch board (console: $dir/session-console.log) ..."
python3 board/peer.py --socket "$socket" --session --wait 120
