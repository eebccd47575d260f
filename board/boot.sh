#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Boots an emulated MIPS Malta board and collects what its programs printed.
#   board/boot.sh --qemu PROGRAM --kernel FILE --initrd FILE --console FILE
#                 [--mode tests|session|session-usb|bench] [--results DIR] [--peer-result FILE]
#                 [--duplex-result FILE]
#                 [--uart1 socket:PATH] [--usb DIR [--usb-peer LOG]] [--timeout SECONDS]
# ttyS0 is the console, kept in --console. ttyS1 is wired to --uart1 (a Unix socket that
# a host program connects to), or to nothing. In tests mode each
# program's output goes to DIR/NAME.log and its exit status to DIR/NAME.status; with
# --peer-result the host peer (board/peer.py) sends 64 KiB into ttyS1 and writes its
# verdict there; with --duplex-result it then runs the full-duplex exchange with the
# board's board_duplex (20 s each way) and writes that verdict there. --usb adds two FTDI usb-serial adapters on an OHCI controller, A on
# port 1 and B on port 2, their host ends the Unix sockets DIR/usb-a.sock and
# DIR/usb-b.sock, and the emulator's monitor on DIR/monitor.sock, which plugs and unplugs
# them (DIR "auto": a new directory in /tmp). With --usb-peer the host's end of the
# adapter tests (board/usb_peer.py) serves them, its log in LOG. Exits 0 when the board
# ran to its end.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
qemu="" kernel="" initrd="" console="" mode=tests results="" peer_result="" duplex_result="" uart1="" timeout=1500
usb="" usb_peer=""
while [ $# -gt 0 ]; do
  case $1 in
    --qemu) qemu=$2 ;; --kernel) kernel=$2 ;; --initrd) initrd=$2 ;; --console) console=$2 ;;
    --mode) mode=$2 ;; --results) results=$2 ;; --peer-result) peer_result=$2 ;; --duplex-result) duplex_result=$2 ;;
    --uart1) uart1=$2 ;; --timeout) timeout=$2 ;; --usb) usb=$2 ;; --usb-peer) usb_peer=$2 ;;
    *) echo "boot.sh: unknown argument $1" >&2; exit 2 ;;
  esac
  shift 2
done

serial1=(-serial null)
peer_pid=""
if [ -n "$peer_result" ]; then
  socket=$(mktemp -u /tmp/cserialport-board-XXXXXX.sock)
  uart1=socket:$socket
fi
case $uart1 in
  socket:*) serial1=(-chardev "socket,id=uart1,path=${uart1#socket:},server=on,wait=off" -serial chardev:uart1) ;;
esac
if [ -n "$peer_result" ]; then
  rm -f "$peer_result"
  duplex=()
  if [ -n "$duplex_result" ]; then
    rm -f "$duplex_result"
    duplex=(--duplex-seconds 20 --duplex-result "$duplex_result")
  fi
  python3 "$here/peer.py" --socket "${uart1#socket:}" --bytes 65536 --result "$peer_result" "${duplex[@]}" \
    --wait "$timeout" &
  peer_pid=$!
fi

usb_devices=(-monitor none)
usb_peer_pid=""
if [ -n "$usb" ]; then
  # A socket's path has at most 107 bytes: "auto" keeps them short, in /tmp.
  [ "$usb" != auto ] || usb=$(mktemp -d /tmp/cserialport-usb-XXXXXX)
  mkdir -p "$usb"
  rm -f "$usb"/usb-a.sock "$usb"/usb-b.sock "$usb"/monitor.sock
  # always-plugged: an adapter is there whether or not its socket has a peer yet.
  usb_devices=(-monitor "unix:$usb/monitor.sock,server=on,wait=off" -device pci-ohci,id=ohci
    -chardev "socket,id=usbA,path=$usb/usb-a.sock,server=on,wait=off"
    -device usb-serial,bus=ohci.0,port=1,chardev=usbA,id=adapterA,always-plugged=on
    -chardev "socket,id=usbB,path=$usb/usb-b.sock,server=on,wait=off"
    -device usb-serial,bus=ohci.0,port=2,chardev=usbB,id=adapterB,always-plugged=on)
  if [ -n "$usb_peer" ]; then
    python3 -u "$here/usb_peer.py" --dir "$usb" --wait "$timeout" >"$usb_peer" 2>&1 &
    usb_peer_pid=$!
  fi
fi

: > "$console"
echo "booting $(basename "$kernel") with $(basename "$initrd") ($mode)"
start=$(date +%s)
# The console goes to the log whole; of it, only the board's own lines are shown here.
timeout "$timeout" "$qemu" -M malta -m 512 -nographic -no-reboot -nic none -vga none "${usb_devices[@]}" \
  -serial stdio "${serial1[@]}" -serial null -kernel "$kernel" -initrd "$initrd" \
  -append "console=ttyS0 quiet panic=1 cserialport=$mode" </dev/null | tee -a "$console" |
  grep --line-buffered '^@@@'
status=${PIPESTATUS[0]}
echo "the board ran $(( $(date +%s) - start )) s (emulator status $status)"
if [ -n "$peer_pid" ]; then
  kill "$peer_pid" 2>/dev/null
  wait "$peer_pid" 2>/dev/null
  rm -f "${uart1#socket:}"
fi

if [ -n "$usb_peer_pid" ]; then
  kill "$usb_peer_pid" 2>/dev/null
  wait "$usb_peer_pid" 2>/dev/null
fi
[ -z "$usb" ] || rm -f "$usb"/usb-a.sock "$usb"/usb-b.sock "$usb"/monitor.sock
case $usb in /tmp/cserialport-usb-*) rmdir "$usb" 2>/dev/null ;; esac

if [ -n "$results" ]; then
  rm -rf "$results"
  mkdir -p "$results"
  tr -d '\r' < "$console" | awk -v dir="$results" '
    /^@@@ begin / { name = $3; file = dir "/" name ".log"; printf "" > file; next }
    /^@@@ end /   { if (name != "") { print $4 > (dir "/" $3 ".status"); close(file) } name = ""; next }
    name != ""    { print > file }'
fi
if ! grep -q '^@@@ board done' "$console"; then
  echo "the board did not run to its end; the console's last lines:" >&2
  tail -n 40 "$console" >&2
  exit 1
fi
exit 0
