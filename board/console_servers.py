#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The board's console shared on the host, for a client over the network: sercat --listen
or ser2net serving its pty by RFC 2217 on 127.0.0.1."""
import os
import re
import select
import shutil
import socket
import subprocess
import time


def share_console(sercat, device):
    """sercat --listen on the host serving the board's console pty: the process and its port."""
    server = subprocess.Popen(sercat + ["-v", "--listen", "127.0.0.1:0", device], stdin=subprocess.DEVNULL,
                              stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    server.said = bytearray()
    found = wait_said(server, re.compile(rb"sharing \S+ on 127\.0\.0\.1:(\d+)"))
    return server, int(found.group(1))


def ser2net_console(work, device):
    """ser2net on the host serving the board's console pty by RFC 2217, on a port of
    127.0.0.1 found free: the process and its port."""
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        port = probe.getsockname()[1]
    config = os.path.join(work, "ser2net.yaml")
    with open(config, "w") as out:
        out.write("%%YAML 1.1\n---\nconnection: &console\n"
                  "  accepter: telnet(rfc2217),tcp,127.0.0.1,%d\n"
                  "  connector: serialdev,%s,115200n81,local\n" % (port, device))
    # -n: in the foreground; -u: no UUCP lock files.
    server = subprocess.Popen([shutil.which("ser2net"), "-n", "-u", "-c", config, "-P", os.path.join(work, "pid")],
                              stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            time.sleep(0.5)  # the probe's connection gone, the device closed again
            return server, port
        except OSError:
            time.sleep(0.1)
    server.kill()
    raise RuntimeError("ser2net did not listen on port %d" % port)


def wait_said(server, what, timeout=60):
    """Until the server's standard error has what (text or a pattern): the match."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        found = what.search(server.said) if hasattr(what, "search") else (what in server.said and what)
        if found:
            return found
        if select.select([server.stderr], [], [], 0.1)[0]:
            chunk = os.read(server.stderr.fileno(), 4096)
            if not chunk:
                break
            server.said += chunk
    raise RuntimeError("sercat --listen did not say %r: %r" % (what, bytes(server.said)[-400:]))
