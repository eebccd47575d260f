#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The board's ports shared over the network: sercat on the board serves its UART
(ttyS1) and usb-serial adapter A (ttyUSB0) with --listen, the emulator's user network
forwards one port on the host's 127.0.0.1 to each, and pySerial's RFC 2217 client on the
host talks through them to the host's end of each line. Then the host's sercat is the
client (rfc2217://) of the UART's sercat, with the host's ends of the two lines joined as
a cable: what it sends reaches the board's ttyUSB0, where a shell answers, and then
the board's own sercat, which receives a YMODEM file.

  board/share.py --qemu PROGRAM --kernel FILE --initrd FILE --board-sercat PATH
                 [--sercat PATH --emulator CMD] [--console FILE]

For each line: every byte value and a run of 0xFF, 64 KiB each way, checked byte for
byte; a speed change that the board's driver then reports (stty -F on the board); data
at the new speed. For the UART also the modem lines: DTR and RTS set from the host as the
8250 driver shows them (/proc/tty/driver/serial), and CTS, DSR, RI and CD as pySerial
reads them against what the driver shows. Ends with 0 when all of it held.
"""
import argparse
import hashlib
import os
import re
import socket
import subprocess
import sys
import tempfile
import threading
import time

import serial

from peer import connect
from uboot import Board

BOARD_ADDRESS = "10.0.2.15"  # the emulator's user network gives the guest this one
DATA = bytes(range(256)) * 240 + b"\xff" * 4096  # 64 KiB
LINES = [  # (name, the board's device, its port on the board)
    ("uart", "/dev/ttyS1", 2217),
    ("usb", "/dev/ttyUSB0", 2218),
]


def free_port():
    """A port of the host's loopback that no one has (as far as one can tell)."""
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


class Shell:
    """The board's shell on its console: a command and its exit status."""

    def __init__(self, board):
        self.board = board
        self.count = 0

    def run(self, command, timeout=30):
        """The command's output and its exit status. The end is marked by a line the
        typed command cannot echo: the shell expands the number in it."""
        self.count += 1
        since = self.board.mark()
        self.board.send(("%s; echo \"=[$((%d + 0)):$?]=\"\r" % (command, self.count)).encode())
        end = self.board.wait_for_match(re.compile((r"=\[%d:(\d+)\]=" % self.count).encode()), since, timeout)
        return bytes(end.string[since:end.start()]).decode(errors="replace"), int(end.group(1))

    def check(self, command, timeout=30):
        output, status = self.run(command, timeout)
        if status != 0:
            raise RuntimeError("%r ended with %d: %s" % (command, status, output[-400:]))
        return output


def open_client(port, timeout=120):
    """pySerial's client, once sercat on the board listens behind the forward (before
    that the emulator takes the connection and closes it)."""
    deadline = time.monotonic() + timeout
    while True:
        try:
            return serial.serial_for_url("rfc2217://127.0.0.1:%d?timeout=20" % port, baudrate=115200, timeout=1)
        except (serial.SerialException, OSError) as error:
            if time.monotonic() > deadline:
                raise RuntimeError("pySerial could not open port %d: %s" % (port, error))
            time.sleep(0.5)


def receive(read, size, timeout):
    got = bytearray()
    deadline = time.monotonic() + timeout
    while len(got) < size and time.monotonic() < deadline:
        got += read(size - len(got))
    return bytes(got)


def expect_same(what, sent, got):
    if got == sent:
        return
    differs = next((i for i, (a, b) in enumerate(zip(sent, got)) if a != b), min(len(sent), len(got)))
    raise RuntimeError("%s: %d of %d bytes arrived, the first difference at %d" % (what, len(got), len(sent), differs))


def exchange(name, client, line, data, timeout=180):
    """data from pySerial to the line's host end, then from there back to pySerial."""
    line.settimeout(1)

    def read_line(size):
        try:
            return line.recv(size)
        except socket.timeout:
            return b""

    start = time.monotonic()
    writer = threading.Thread(target=lambda: (client.write(data), client.flush()), daemon=True)
    writer.start()
    expect_same("%s, host to board" % name, data, receive(read_line, len(data), timeout))
    writer.join(timeout)
    there = time.monotonic() - start
    start = time.monotonic()
    sender = threading.Thread(target=lambda: line.sendall(data), daemon=True)
    sender.start()
    expect_same("%s, board to host" % name, data, receive(client.read, len(data), timeout))
    sender.join(timeout)
    print("%s: %d bytes each way, byte for byte (%.1f s there, %.1f s back)" %
          (name, len(data), there, time.monotonic() - start))


def speed_of(shell, device):
    found = re.search(r"speed (\d+) baud", shell.check("stty -F %s" % device))
    return int(found.group(1)) if found else None


def driver_lines(shell):
    """The modem lines the 8250 driver shows for ttyS1 (line 1 of its table)."""
    table = shell.check("cat /proc/tty/driver/serial")
    found = re.search(r"^1: uart:\S+ .*?(\S+)\s*$", table, re.MULTILINE)
    if not found:
        raise RuntimeError("no line 1 in /proc/tty/driver/serial: %s" % table)
    return set(found.group(1).split("|"))


def modem_lines(shell, client):
    for on in (False, True):
        client.dtr = on
        client.rts = on
        shown = driver_lines(shell)
        for name in ("DTR", "RTS"):
            if (name in shown) != on:
                raise RuntimeError("%s set %s from the host; the driver shows %s" % (name, "on" if on else "off", shown))
    shown = driver_lines(shell)
    read = {"CTS": client.cts, "DSR": client.dsr, "RI": client.ri, "CD": client.cd}
    wrong = [name for name, value in read.items() if value != (name in shown)]
    if wrong:
        raise RuntimeError("pySerial read %s; the driver shows %s" % (read, shown))
    print("uart: DTR and RTS off and on as the driver shows them; pySerial reads %s as the driver shows (%s)" %
          (", ".join("%s %s" % (name, "on" if value else "off") for name, value in read.items()), "|".join(sorted(shown))))


def serve_and_check(args, work, board, shell, ports):
    shell.check("ifconfig lo 127.0.0.1 up && ifconfig eth0 %s netmask 255.255.255.0 up" % BOARD_ADDRESS)
    shell.check("i=0; while [ ! -e /dev/ttyUSB0 ] && [ $i -lt 600 ]; do sleep 0.1; i=$((i + 1)); done; "
                "[ -e /dev/ttyUSB0 ]", timeout=90)
    for name, device, port in LINES:
        # No terminal: sercat serves until it is stopped; what it says (-v: who comes
        # and goes) to a log, the device's bytes (its standard output) to nowhere.
        shell.check("(%s %s --listen %s:%d -v </dev/null >/dev/null 2>/tmp/share-%s.log & echo $! >/tmp/share-%s.pid)" %
                    (args.board_sercat, device, BOARD_ADDRESS, port, name, name))
    ends = {"uart": connect(os.path.join(work, "uart1.sock"), 30), "usb": connect(os.path.join(work, "usb-a.sock"), 30)}
    try:
        check_lines(shell, ports, ends)
        if args.sercat:
            check_client(args, work, shell, ports, ends)
    finally:
        try:  # what the two said, whatever became of the checks
            print(shell.check("cat /tmp/share-uart.log /tmp/share-usb.log").strip()[-1500:])
        except RuntimeError as error:
            print("sercat's logs on the board could not be read:", error)


def check_lines(shell, ports, ends):
    for name, device, _ in LINES:
        client = open_client(ports[name])
        try:
            exchange(name, client, ends[name], DATA)
            client.baudrate = 57600
            speed = speed_of(shell, device)
            if speed != 57600:
                raise RuntimeError("%s: 57600 set from the host; the board's driver says %s" % (name, speed))
            exchange(name + " at 57600", client, ends[name], DATA[:4096])
            print("%s: 57600 set from the host, the driver's line at %d" % (name, speed))
            if name == "uart":
                modem_lines(shell, client)
        finally:
            client.close()


def join(one, other):
    """The host's ends of two lines joined, as a cable, until either closes."""
    def copy(source, sink):
        source.settimeout(None)
        try:
            while True:
                data = source.recv(65536)
                if not data:
                    return
                sink.sendall(data)
        except OSError:
            return
    for source, sink in ((one, other), (other, one)):
        threading.Thread(target=copy, args=(source, sink), daemon=True).start()


def host_sercat(args, *arguments, timeout=180):
    """The host's sercat (this build's, under qemu-user for a MIPS build): status, output."""
    done = subprocess.run(args.sercat + list(arguments), stdin=subprocess.DEVNULL, capture_output=True,
                          timeout=timeout)
    return done.returncode, (done.stdout + done.stderr).decode(errors="replace")


def check_client(args, work, shell, ports, ends):
    """sercat rfc2217:// on the host, through the board's sercat on ttyS1 and the cable to
    ttyUSB0: a script runs a command on the shell there, then a file goes by YMODEM to the
    board's sercat receiving on ttyUSB0, whole."""
    url = "rfc2217://127.0.0.1:%d" % ports["uart"]
    shell.check("kill $(cat /tmp/share-usb.pid); sleep 0.5; stty -F /dev/ttyUSB0 sane 115200")
    join(ends["uart"], ends["usb"])
    shell.check("(setsid sh -c 'exec sh -i </dev/ttyUSB0 >/dev/ttyUSB0 2>&1' & echo $! >/tmp/usb-shell.pid)")
    status, output = host_sercat(args, url, "--send", "\\r", "--send", "echo =$((6 * 7))=\\r", "--expect", "=42=",
                                 "--timeout", "30")
    if status != 0:
        raise RuntimeError("the host's script through rfc2217:// ended with %d: %s" % (status, output[-800:]))
    print("sercat rfc2217:// on the host: a command on the board's shell answered (=42=)")
    # DTR and RTS from the host's client, as the board's 8250 driver shows them meanwhile.
    client = subprocess.Popen(args.sercat + [url, "--dtr", "off", "--rts", "off", "--sleep", "6000"],
                              stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    try:
        deadline = time.monotonic() + 60
        shown = driver_lines(shell)
        while ("DTR" in shown or "RTS" in shown) and time.monotonic() < deadline and client.poll() is None:
            time.sleep(0.2)
            shown = driver_lines(shell)
        if "DTR" in shown or "RTS" in shown:
            raise RuntimeError("--dtr off --rts off from the host's client; the driver shows %s" % shown)
        status = client.wait(60)
        if status != 0:
            raise RuntimeError("the host's client with --dtr off ended with %d: %s" % (status, client.stderr.read()))
    finally:
        if client.poll() is None:
            client.kill()
            client.wait()
    print("sercat rfc2217:// on the host: --dtr off --rts off as the board's driver shows them (%s)" %
          "|".join(sorted(shown)))
    shell.check("kill -9 $(cat /tmp/usb-shell.pid); sleep 0.5; mkdir -p /tmp/got")
    data = os.urandom(48 * 1024)
    image = os.path.join(work, "sent.bin")
    with open(image, "wb") as out:
        out.write(data)
    shell.check("(%s /dev/ttyUSB0 --receive-ymodem /tmp/got </dev/null >/dev/null 2>/tmp/got.log & "
                "echo $! >/tmp/got.pid)" % args.board_sercat)
    time.sleep(1)  # the receiver's port open, its first C on the way
    status, output = host_sercat(args, url, "--ymodem", image)
    if status != 0:
        raise RuntimeError("the host's YMODEM through rfc2217:// ended with %d: %s" % (status, output[-800:]))
    shell.check("i=0; while kill -0 $(cat /tmp/got.pid) 2>/dev/null && [ $i -lt 300 ]; do sleep 0.1; "
                "i=$((i + 1)); done", timeout=60)
    got = shell.check("md5sum /tmp/got/sent.bin; cat /tmp/got.log")
    if hashlib.md5(data).hexdigest() not in got:
        raise RuntimeError("the file the board received is not the one sent: %s (sent %s)" %
                           (got, hashlib.md5(data).hexdigest()))
    print("sercat rfc2217:// on the host: %d bytes by YMODEM to the board's sercat, whole (%s)" %
          (len(data), output.strip().splitlines()[-1] if output.strip() else ""))


def start_board(args, work, ports):
    # The Malta's PCnet Ethernet (without the boot ROM, which Debian's emulator does not
    # ship) on the user network. restrict=on: the board reaches nothing outside; the
    # forwards, on the host's loopback only, are the way in. In PCI slot 20 it gets IRQ
    # 11; in the next free slot it would share the USB controller's IRQ 10, an edge-
    # triggered line of the board's 8259, and now and then both would stop: an
    # interrupt raised while the other's is still up makes no new edge (1 run in 3 with
    # six boards at once; none in 36 apart).
    network = "user,id=net,restrict=on," + ",".join(
        "hostfwd=tcp:127.0.0.1:%d-%s:%d" % (ports[name], BOARD_ADDRESS, port) for name, _, port in LINES)
    devices = ["-netdev", network, "-device", "pcnet,netdev=net,romfile=,addr=0x14",
               "-chardev", "socket,id=uart1,path=%s,server=on,wait=off" % os.path.join(work, "uart1.sock"),
               "-serial", "chardev:uart1",
               "-device", "pci-ohci,id=ohci",
               "-chardev", "socket,id=usbA,path=%s,server=on,wait=off" % os.path.join(work, "usb-a.sock"),
               "-device", "usb-serial,bus=ohci.0,port=1,chardev=usbA,always-plugged=on"]
    boot = ["-m", "512", "-no-reboot", "-kernel", args.kernel, "-initrd", args.initrd,
            "-append", "console=ttyS0 quiet panic=1 cserialport=shell"]
    board = Board(args.qemu, None, work, boot=boot, prompt=b"board # ", devices=devices)
    try:
        board.wait_for(board.prompt, 0, 300)
    except RuntimeError:
        board.close()
        raise
    return board


def main():
    parser = argparse.ArgumentParser(description="the board's ports shared by sercat --listen, with pySerial on the host")
    parser.add_argument("--qemu", required=True)
    parser.add_argument("--kernel", required=True)
    parser.add_argument("--initrd", required=True)
    parser.add_argument("--board-sercat", required=True, help="sercat's path in the board's image")
    parser.add_argument("--sercat", help="the host's sercat, to be the client of the board's")
    parser.add_argument("--emulator", default="", help="what runs the host's sercat, |-separated (qemu-user and its -L)")
    parser.add_argument("--console", help="where the board's console is kept")
    args = parser.parse_args()
    if args.sercat:
        args.sercat = [part for part in args.emulator.split("|") if part] + [args.sercat]
    with tempfile.TemporaryDirectory(prefix="cserialport-share-") as work:
        for attempt in range(3):
            ports = {name: free_port() for name, _, _ in LINES}
            try:
                board = start_board(args, work, ports)
                break
            except RuntimeError as error:
                # The emulator ends at once when a port it forwards was taken between
                # free_port() and its bind: again, with other ports.
                print(error)
                if attempt == 2:
                    return 1
        try:
            serve_and_check(args, work, board, Shell(board), ports)
            print("the board's ports shared: all checks held")
            return 0
        except (RuntimeError, ValueError, serial.SerialException, OSError) as error:
            print("FAILED:", error)
            return 1
        finally:
            board.close(args.console)


if __name__ == "__main__":
    sys.exit(main())
