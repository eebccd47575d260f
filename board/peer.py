#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The host's end of the board's ttyS1, reached through the emulator's Unix socket.

Test mode (--bytes N --result FILE): waits for the board's echo program to say READY,
sends N bytes of all byte values, reads the echo and writes a verdict line to FILE:
"ok N" when every byte came back once and in order.

With --duplex-seconds T --duplex-result FILE it goes on: waits for the board's duplex
program to say DUPLEX-READY, then for T seconds sends its pattern at the line's rate
(115200 baud) while it takes the board's, both at once, takes what still comes until the
line has been quiet for 3 s, and writes "ok got G sent S" to FILE when the G bytes from
the board are its pattern in order (S: what it sent). It then holds the line open until
it is ended, so that nothing it sent is lost with the connection.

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
DUPLEX_READY = b"DUPLEX-READY\n"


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


def wait_ready(peer, deadline, marker=READY):
    """Waits for the marker; returns what came after it in the same read, or None."""
    seen = b""
    while marker not in seen:
        left = deadline - time.monotonic()
        if left <= 0:
            return None
        readable, _, _ = select.select([peer], [], [], left)
        if readable:
            chunk = peer.recv(4096)
            if not chunk:
                return None
            seen = (seen + chunk)[-(4096 + 64):]
    return seen[seen.index(marker) + len(marker):]


def board_byte(i):
    return (i * 13 + i // 257) & 0xff


def peer_byte(i):
    return (i * 7 + i // 251) & 0xff


def duplex_test(peer, seconds, after_marker):
    """For `seconds` sends at the line's rate while it takes the board's bytes."""
    rate = 11520
    sent = bytes(peer_byte(i) for i in range(int(seconds * rate) + 4096))
    # A small send buffer: what the peer counts as sent is what the emulator has nearly
    # taken, so the board has it all soon after the peer stops.
    peer.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, 4096)
    peer.setblocking(False)
    got = bytearray(after_marker)
    at = 0
    start = time.monotonic()
    last = start
    while time.monotonic() - start < seconds or time.monotonic() - last < 3:
        sending = time.monotonic() - start < seconds
        due = min(len(sent), int((time.monotonic() - start) * rate)) if sending else at
        readable, writable, _ = select.select([peer], [peer] if at < due else [], [], 0.05)
        if writable:
            at += peer.send(sent[at:min(due, at + 4096)])
        if readable:
            chunk = peer.recv(65536)
            if not chunk:
                break
            got += chunk
            last = time.monotonic()
        if time.monotonic() - start > seconds * 4 + 60:
            break
    for i, byte in enumerate(got):
        if byte != board_byte(i):
            return "mismatch at byte %d of %d received (%d sent)" % (i, len(got), at)
    return "ok got %d sent %d" % (len(got), at)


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
    got = bytes(got)
    if got == sent:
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
    options.add_argument("--duplex-seconds", type=float, default=0)
    options.add_argument("--duplex-result")
    args = options.parse_args()

    deadline = time.monotonic() + args.wait
    peer = connect(args.socket, args.wait)
    if wait_ready(peer, deadline) is None:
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
    if args.duplex_seconds and args.duplex_result:
        peer.setblocking(True)
        rest = wait_ready(peer, deadline, DUPLEX_READY)
        if rest is None:
            verdict = "the board's duplex program never said DUPLEX-READY"
        else:
            verdict = duplex_test(peer, args.duplex_seconds, rest)
        with open(args.duplex_result, "w") as out:
            out.write(verdict + "\n")
        # Closing would drop what the emulator has not taken from the connection yet.
        peer.setblocking(True)
        while peer.recv(65536):
            pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
