#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The host's end of the board's two usb-serial adapters, and of the emulator's monitor.

Adapter A is the one under test: everything the board writes to it is kept here, and
what the board asks for is sent into it. Adapter B is the control line: the board sends
"<id> COMMAND [ARGS]" lines on it and gets "<id> REPLY" back (the board cannot reach
the emulator's monitor itself). Commands:

  PING                 PONG
  CLEAR                forget what came from A so far
  SEND N               send N bytes of the pattern into A
  SENDTEXT TEXT        send TEXT and a newline into A
  EXPECT N SECONDS     OK when what came from A is the pattern's first N bytes
  EXPECTTEXT SECONDS TEXT
                       OK once what came from A holds TEXT
  UNPLUG               pull adapter A out (device_del)
  PLUG                 plug a new adapter A in on the same socket and port (device_add)

The pattern is byte i = (i + i / 256) % 256: every value, and a shift shows.

Session mode (--session): what is typed here goes to A and what comes from A is shown;
a line "!unplug" pulls A out and "!plug" puts it back.
"""
import argparse
import os
import select
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import peer  # noqa: E402  (the UART's peer, beside this file)


def pattern(size):
    return bytes((i + i // 256) % 256 for i in range(size))


def connect(path, deadline):
    return peer.connect(path, max(0.0, deadline - time.monotonic()))


class Monitor:
    """The emulator's human monitor: one command at a time, answered up to its prompt."""

    def __init__(self, path, deadline):
        self.sock = connect(path, deadline)
        self.generation = 0
        self.read_prompt()

    def read_prompt(self):
        seen = b""
        while not seen.endswith(b"(qemu) "):
            chunk = self.sock.recv(4096)
            if not chunk:
                raise OSError("the monitor closed")
            seen += chunk
        return seen.decode("utf-8", "replace")

    def command(self, text):
        self.sock.sendall(text.encode() + b"\n")
        answer = self.read_prompt()
        # The echo of the command, then what it said, then the prompt.
        lines = [line.strip() for line in answer.replace("\r", "").split("\n")]
        return " ".join(line for line in lines if line and text not in line and line != "(qemu)")

    def unplug(self):
        name = "adapterA" if self.generation == 0 else "adapterA%d" % self.generation
        return self.command("device_del " + name)

    def plug(self):
        self.generation += 1
        return self.command("device_add usb-serial,bus=ohci.0,port=1,chardev=usbA,id=adapterA%d,always-plugged=on"
                            % self.generation)


class AdapterA:
    """Keeps what comes from A; sends into it."""

    def __init__(self, path, deadline):
        self.sock = connect(path, deadline)
        self.lock = threading.Lock()
        self.got = bytearray()
        threading.Thread(target=self.collect, daemon=True).start()

    def collect(self):
        while True:
            chunk = self.sock.recv(65536)
            if not chunk:
                return
            with self.lock:
                self.got += chunk

    def clear(self):
        with self.lock:
            self.got = bytearray()

    def wait(self, done, seconds):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            with self.lock:
                if done(bytes(self.got)):
                    return True
            time.sleep(0.02)
        return False

    def received(self):
        with self.lock:
            return bytes(self.got)


def expect(adapter, size, seconds):
    want = pattern(size)
    adapter.wait(lambda got: len(got) >= size, seconds)
    got = adapter.received()
    if got[:size] == want and len(got) == size:
        return "OK"
    for i, (a, b) in enumerate(zip(got, want)):
        if a != b:
            return "BAD first difference at byte %d of %d received" % (i, len(got))
    return "BAD %d of %d bytes came" % (len(got), size)


def serve(control, adapter, monitor, log):
    buffered = b""
    while True:
        chunk = control.recv(4096)
        if not chunk:
            return
        buffered += chunk
        while b"\n" in buffered:
            line, buffered = buffered.split(b"\n", 1)
            words = line.decode("utf-8", "replace").strip().split(" ", 2)
            if len(words) < 2:
                continue
            ident, command, rest = words[0], words[1], words[2] if len(words) > 2 else ""
            started = time.monotonic()
            if command == "PING":
                reply = "PONG"
            elif command == "CLEAR":
                adapter.clear()
                reply = "OK"
            elif command == "SEND":
                adapter.sock.sendall(pattern(int(rest)))
                reply = "OK"
            elif command == "SENDTEXT":
                adapter.sock.sendall(rest.encode() + b"\n")
                reply = "OK"
            elif command == "EXPECT":
                size, seconds = rest.split()
                reply = expect(adapter, int(size), float(seconds))
            elif command == "EXPECTTEXT":
                seconds, text = rest.split(" ", 1)
                found = adapter.wait(lambda got: text.encode() in got, float(seconds))
                reply = "OK" if found else "BAD got %r" % adapter.received()[-200:]
            elif command == "UNPLUG":
                reply = ("OK " + monitor.unplug()).strip()
            elif command == "PLUG":
                reply = ("OK " + monitor.plug()).strip()
            else:
                reply = "BAD unknown command"
            log.write("%s %s -> %s (%.2f s)\n" % (command, rest[:40], reply, time.monotonic() - started))
            log.flush()
            control.sendall(("%s %s\n" % (ident, reply)).encode())


def session(adapter, monitor):
    print("connected to adapter A; type a line to send it, !unplug and !plug pull it out and put it back,"
          " Ctrl-D ends", flush=True)
    shown = 0
    while True:
        readable, _, _ = select.select([sys.stdin], [], [], 0.1)
        got = adapter.received()
        if len(got) > shown:
            sys.stdout.write(got[shown:].decode("utf-8", "replace"))
            sys.stdout.flush()
            shown = len(got)
        if not readable:
            continue
        line = os.read(sys.stdin.fileno(), 4096)
        if not line:
            return
        if line.strip() == b"!unplug":
            print("[unplugged adapter A: %s]" % (monitor.unplug() or "done"), flush=True)
        elif line.strip() == b"!plug":
            print("[plugged adapter A in: %s]" % (monitor.plug() or "done"), flush=True)
        else:
            adapter.sock.sendall(line)


def main():
    options = argparse.ArgumentParser()
    options.add_argument("--dir", required=True, help="where the emulator's sockets are")
    options.add_argument("--wait", type=float, default=600, help="seconds to wait for the emulator")
    options.add_argument("--session", action="store_true")
    args = options.parse_args()
    deadline = time.monotonic() + args.wait
    monitor = Monitor(os.path.join(args.dir, "monitor.sock"), deadline)
    adapter = AdapterA(os.path.join(args.dir, "usb-a.sock"), deadline)
    if args.session:
        session(adapter, monitor)
        return 0
    control = connect(os.path.join(args.dir, "usb-b.sock"), deadline)
    print("connected to the monitor and both adapters", flush=True)
    serve(control, adapter, monitor, sys.stdout)
    return 0


if __name__ == "__main__":
    sys.exit(main())
