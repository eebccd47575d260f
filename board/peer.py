#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The host's end of the board's ttyS1, reached through the emulator's Unix socket.

Test mode (--bytes N --result FILE): waits for the board's echo program to say READY,
sends N bytes of all byte values, reads the echo and writes a verdict line to FILE:
"ok N" when every byte came back once and in order.

Session mode (--session): waits for READY, then sends what it reads on its standard
input and prints what comes back.
"""
import argparse
import os
import select
import socket
import sys
import time

READY = b"READY\n"


def connect(path, wait):
    deadline = time.monotonic() + wait
    while True:
        try:
            peer = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            peer.connect(path)
            return peer
        except OSError:
            peer.close()
            if time.monotonic() > deadline:
                raise
            time.sleep(0.1)


def wait_ready(peer, deadline):
    seen = b""
    while READY not in seen:
        left = deadline - time.monotonic()
        if left <= 0:
            return False
        readable, _, _ = select.select([peer], [], [], left)
        if readable:
            chunk = peer.recv(4096)
            if not chunk:
                return False
            seen = (seen + chunk)[-64:]
    return True


def echo_test(peer, size, deadline):
    sent = bytes(i % 256 for i in range(size))
    at = 0
    got = bytearray()
    peer.setblocking(False)
    while len(got) < size and time.monotonic() < deadline:
        want_write = [peer] if at < size else []
        readable, writable, _ = select.select([peer], want_write, [], 1.0)
        if writable:
            at += peer.send(sent[at:at + 4096])
        if readable:
            chunk = peer.recv(65536)
            if not chunk:
                break
            got += chunk
    if bytes(got) == sent:
        return "ok %d" % size
    for i, (a, b) in enumerate(zip(got, sent)):
        if a != b:
            return "mismatch at byte %d of %d received (%d sent)" % (i, len(got), at)
    return "%d of %d bytes came back (%d sent)" % (len(got), size, at)


def session(peer):
    print("connected; type a line, it comes back from the board (Ctrl-D ends)", flush=True)
    while True:
        readable, _, _ = select.select([peer, sys.stdin], [], [])
        if peer in readable:
            chunk = peer.recv(4096)
            if not chunk:
                return
            sys.stdout.write(chunk.decode("utf-8", "replace"))
            sys.stdout.flush()
        if sys.stdin in readable:
            line = os.read(sys.stdin.fileno(), 4096)
            if not line:
                time.sleep(1.0)  # let the last echo arrive
                while select.select([peer], [], [], 0.5)[0]:
                    chunk = peer.recv(4096)
                    if not chunk:
                        break
                    sys.stdout.write(chunk.decode("utf-8", "replace"))
                sys.stdout.flush()
                return
            peer.sendall(line)


def main():
    options = argparse.ArgumentParser()
    options.add_argument("--socket", required=True)
    options.add_argument("--wait", type=float, default=600, help="seconds to wait for the board")
    options.add_argument("--bytes", type=int, default=65536)
    options.add_argument("--result")
    options.add_argument("--session", action="store_true")
    args = options.parse_args()

    deadline = time.monotonic() + args.wait
    peer = connect(args.socket, args.wait)
    if not wait_ready(peer, deadline):
        verdict = "the board's echo program never said READY"
    elif args.session:
        session(peer)
        return 0
    else:
        verdict = echo_test(peer, args.bytes, time.monotonic() + 300)
    if args.result:
        with open(args.result, "w") as out:
            out.write(verdict + "\n")
    else:
        print(verdict)
    return 0


if __name__ == "__main__":
    sys.exit(main())
