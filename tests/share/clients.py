#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""sercat --listen and --listen-raw against the clients users have: pySerial's rfc2217://
client (python3-serial), plain sockets, and a hostile one, over loopback only; the
megabytes through a telnet client of the test's own. The device is a pty whose far end
echoes what it gets.

    clients.py SERCAT [EMULATOR...]
"""
import os
import pty
import re
import select
import socket
import subprocess
import sys
import tempfile
import termios
import threading
import time
import tty
import unittest
import warnings

warnings.filterwarnings("ignore", category=DeprecationWarning)  # pySerial 3.5's own threads

try:
    import serial
except ImportError:
    print("skipped: no pySerial here (python3-serial)")
    sys.exit(77)

COMMAND = sys.argv[1:]
del sys.argv[1:]
# ser2net beside sercat, when it is here and the modem lines' library was built.
SER2NET = os.environ.get("SER2NET", "")
PTY_MODEM_LINES = os.environ.get("PTY_MODEM_LINES", "")


class EchoDevice:
    """A pty whose master echoes what the port sends, until closed."""

    def __init__(self):
        self.master, slave = pty.openpty()
        tty.setraw(slave)
        self.path = os.ttyname(slave)
        self.slave = slave  # kept open: the settings stay readable
        self.running = True
        self.thread = threading.Thread(target=self.echo, daemon=True)
        self.thread.start()

    def echo(self):
        while self.running:
            readable, _, _ = select.select([self.master], [], [], 0.1)
            if not readable:
                continue
            try:
                data = os.read(self.master, 65536)
            except OSError:
                return
            view = memoryview(data)
            while view:
                _, writable, _ = select.select([], [self.master], [], 1)
                if writable:
                    view = view[os.write(self.master, view):]

    def speed(self):
        return termios.tcgetattr(self.slave)[5]

    def close(self):
        self.running = False
        self.thread.join()
        os.close(self.master)
        os.close(self.slave)


class Sercat:
    """sercat sharing a device; the address it listens on is read from what it says."""

    def __init__(self, device, *options):
        self.log = tempfile.TemporaryFile()
        self.scheme = "socket" if "--listen-raw" in options else "rfc2217"
        self.process = subprocess.Popen(COMMAND + ["-v", *options, device], stdin=subprocess.DEVNULL,
                                        stdout=subprocess.DEVNULL, stderr=self.log)
        self.wait_listening("sercat", self.port_said)

    def port_said(self):
        found = re.search(rb"sharing \S+ on 127\.0\.0\.1:(\d+)", self.said())
        return int(found.group(1)) if found else None

    def wait_listening(self, name, find_port):
        """Waits up to 30 s for the server's port, found by find_port(), while it runs."""
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            self.port = find_port()
            if self.port:
                return
            if self.process.poll() is not None:
                break
            time.sleep(0.05)
        raise AssertionError(name + " did not listen: " + self.said().decode(errors="replace"))

    def said(self):
        self.log.seek(0)
        return self.log.read()

    def wait_said(self, text, seconds=20):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            if text in self.said():
                return True
            time.sleep(0.05)
        return False

    def url(self):
        return "%s://127.0.0.1:%d" % (self.scheme, self.port)

    def stop(self):
        self.process.terminate()
        self.process.wait(30)
        self.log.close()


class Ser2net(Sercat):
    """ser2net serving the same kind of device by RFC 2217, from a configuration of its own;
    the port it listens on is found among its sockets. The pty's missing modem lines come
    from a preloaded library: ser2net answers DTR and RTS only when its ioctl succeeds."""

    def __init__(self, device, accepter="telnet(rfc2217),tcp"):
        self.log = tempfile.TemporaryFile()
        self.directory = tempfile.TemporaryDirectory()
        self.scheme = "rfc2217" if accepter.startswith("telnet") else "socket"
        config = os.path.join(self.directory.name, "ser2net.yaml")
        with open(config, "w") as out:
            out.write("%%YAML 1.1\n---\nconnection: &shared\n"
                      "  accepter: %s,127.0.0.1,0\n"
                      "  connector: serialdev,%s,9600n81,local\n" % (accepter, device))
        # By name, from its directory: LD_PRELOAD splits a path at spaces.
        environment = dict(os.environ, LD_PRELOAD=os.path.basename(PTY_MODEM_LINES),
                           LD_LIBRARY_PATH=os.path.dirname(PTY_MODEM_LINES))
        # -n: in the foreground; -u: no UUCP lock files in /var/lock.
        self.process = subprocess.Popen([SER2NET, "-n", "-u", "-c", config, "-P",
                                         os.path.join(self.directory.name, "pid")],
                                        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                        stderr=self.log, env=environment)
        self.wait_listening("ser2net", lambda: listening_port(self.process.pid))

    def stop(self):
        super().stop()
        self.directory.cleanup()


def listening_port(pid):
    """The TCP port a process listens on over IPv4, or None: its sockets' inodes looked up
    in /proc/net/tcp."""
    inodes = set()
    try:
        for fd in os.listdir("/proc/%d/fd" % pid):
            target = os.readlink("/proc/%d/fd/%s" % (pid, fd))
            if target.startswith("socket:["):
                inodes.add(target[8:-1])
        with open("/proc/%d/net/tcp" % pid) as table:
            for line in table.readlines()[1:]:
                fields = line.split()
                if fields[3] == "0A" and fields[9] in inodes:  # LISTEN
                    return int(fields[1].split(":")[1], 16)
    except OSError:
        pass
    return None


def read_exactly(port, count, seconds=60):
    got = bytearray()
    deadline = time.monotonic() + seconds
    while len(got) < count and time.monotonic() < deadline:
        got += port.read(min(count - len(got), 65536))
    return bytes(got)


def pump(port, data, seconds=120):
    """Writes data and reads its echo at the same time; returns what came back."""
    got = bytearray()
    writer = threading.Thread(target=lambda: port.write(data))
    writer.start()
    deadline = time.monotonic() + seconds
    while len(got) < len(data) and time.monotonic() < deadline:
        got += port.read(min(len(data) - len(got), 65536))
    writer.join()
    return bytes(got)


class Telnet:
    """A telnet client of the test's own for the large transfers: it answers no option
    (sercat asks for none it needs) and decodes only what sercat sends without
    COM-PORT-OPTION: data with IAC doubled, and its three-byte negotiations. pySerial's
    reader parses a byte at a time in Python (about 0.25 MB/s), which would take minutes
    of a two-core machine for megabytes."""

    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port))
        self.sock.settimeout(120)
        self.pending = b""

    def write(self, data):
        self.sock.sendall(data.replace(b"\xff", b"\xff\xff"))

    def read(self, most):
        data = self.pending + self.sock.recv(most)
        out = bytearray()
        at = 0
        while True:
            iac = data.find(b"\xff", at)
            if iac < 0:
                out += data[at:]
                self.pending = b""
                break
            out += data[at:iac]
            if iac + 1 >= len(data) or (0xfb <= data[iac + 1] <= 0xfe and iac + 2 >= len(data)):
                self.pending = data[iac:]
                break
            if data[iac + 1] == 0xff:
                out.append(0xff)
                at = iac + 2
            else:
                at = iac + 3 if 0xfb <= data[iac + 1] <= 0xfe else iac + 2
        return bytes(out)

    def close(self):
        self.sock.close()


def numbered(size):
    text = b"".join(b"%08d\n" % i for i in range(size // 9 + 1))
    return text[:size]


class Fixture:
    """A device that echoes, served by what serve() starts."""

    def serve(self, device):
        return Sercat(device, "--listen", "127.0.0.1:0")

    def setUp(self):
        self.device = EchoDevice()
        self.sercat = self.serve(self.device.path)

    def tearDown(self):
        self.sercat.stop()
        self.device.close()

    def open(self, **settings):
        return serial.serial_for_url(self.sercat.url(), timeout=5, **settings)


class Served(Fixture):
    """What pySerial's client needs of any RFC 2217 server: run against sercat and against
    ser2net on the same kind of device."""

    def test_settings_lines_and_purge_are_acknowledged(self):
        port = self.open(baudrate=9600)
        self.assertEqual(self.device.speed(), termios.B9600, "the device's speed")
        port.baudrate = 115200
        self.assertEqual(self.device.speed(), termios.B115200)
        port.dtr = False
        port.rts = False
        port.dtr = True
        port.rts = True
        port.reset_input_buffer()   # PURGE-DATA: pySerial waits for its acknowledgement
        port.reset_output_buffer()
        port.write(b"still here")
        self.assertEqual(read_exactly(port, 10), b"still here")
        for line in self.modem_lines(port):
            self.assertIn(line, (False, True))
        port.close()

    def test_a_break_is_acknowledged_on_and_off(self):
        port = self.open()
        self.send_break(port)
        port.write(b"after")
        self.assertEqual(read_exactly(port, 5), b"after")
        port.close()

    def send_break(self, port):
        port.send_break(0.1)

    def modem_lines(self, port):
        """CTS, DSR, RI and CD, read at once after the open: the server told them at the start."""
        return [port.cts, port.dsr, port.ri, port.cd]

    def test_every_byte_value_and_runs_of_0xff_both_ways(self):
        port = self.open(baudrate=115200)
        data = bytes(range(256)) * 16 + b"\xff" * 5000 + b"\xff\xfa\x2c\x01\xff\xf0" * 100
        self.assertEqual(pump(port, data), data)
        port.close()

    def test_four_mebibytes_each_way_byte_for_byte(self):
        port = Telnet(self.sercat.port)
        data = numbered(4 << 20) + bytes(range(256)) * 64
        got = pump(port, data, 300)
        self.assertEqual(len(got), len(data))
        self.assertTrue(got == data, "the first difference at %d" %
                        next((i for i in range(len(got)) if got[i] != data[i]), -1))
        port.close()

    def test_miniterm_as_a_new_user_starts_it(self):
        """python3 -m serial.tools.miniterm URL 115200 on a terminal: keys to the device, its
        echo on the screen, Ctrl-] to leave."""
        master, slave = pty.openpty()
        miniterm = subprocess.Popen([sys.executable, "-m", "serial.tools.miniterm", self.sercat.url(), "115200"],
                                    stdin=slave, stdout=slave, stderr=slave, start_new_session=True)
        os.close(slave)
        screen = bytearray()

        def shown(text, seconds=30):
            deadline = time.monotonic() + seconds
            while text not in screen and time.monotonic() < deadline:
                if select.select([master], [], [], 0.1)[0]:
                    try:
                        screen.extend(os.read(master, 4096))
                    except OSError:
                        break
            return text in screen

        try:
            self.assertTrue(shown(b"Quit: Ctrl+]"), screen)
            self.assertEqual(self.device.speed(), termios.B115200)
            os.write(master, b"typed at miniterm")
            self.assertTrue(shown(b"typed at miniterm"), screen)
            os.write(master, b"\x1d")
            self.assertEqual(miniterm.wait(30), 0)
        finally:
            if miniterm.poll() is None:
                miniterm.kill()
                miniterm.wait()
            os.close(master)

    def test_garbage_and_broken_sequences_cost_only_their_client(self):
        port = self.open()
        for garbage in (os.urandom(20000), b"\xff\xfa\x2c" + b"v" * 100, b"\xff\xfa\x2c\x01\xff!",
                        b"\xff\xfa\x2c\x01\x00", b"\xff\xfd", b"\xff\xfa\x2c\x2a\x01\xff\xf0\xff\xfb\x18"):
            hostile = socket.create_connection(("127.0.0.1", self.sercat.port))
            hostile.sendall(garbage)
            hostile.close()
        port.write(b"unharmed")
        self.assertEqual(read_exactly(port, 8), b"unharmed")
        self.assertIsNone(self.sercat.process.poll())
        port.close()


class SercatServes(Served, unittest.TestCase):
    pass


@unittest.skipUnless(SER2NET and PTY_MODEM_LINES, "no ser2net here, or no modem lines for its pty")
class Ser2netServes(Served, unittest.TestCase):
    def serve(self, device):
        return Ser2net(device)

    def modem_lines(self, port):
        """About one open in three, ser2net tells no modem state at all (nor when pySerial
        polls for it), and pySerial refuses to read a line until it was told one."""
        deadline = time.monotonic() + 3
        while True:
            try:
                return super().modem_lines(port)
            except serial.SerialException as untold:
                if time.monotonic() > deadline:
                    self.skipTest("ser2net told no modem state (%s)" % untold)
                time.sleep(0.1)

    def send_break(self, port):
        try:
            port.send_break(0.1)
        except ValueError as refused:  # pySerial's word for an acknowledgement that differs
            self.skipTest("ser2net acknowledged BREAK-OFF with another value (%s)" % refused)


class SercatRules(Fixture, unittest.TestCase):
    """Who writes, and what a client that stops reading may cost: sercat's own."""

    def test_the_first_client_writes_the_next_watches_and_is_promoted(self):
        writer = self.open()
        watcher = self.open()
        writer.write(b"<from the writer>")
        self.assertEqual(read_exactly(writer, 17), b"<from the writer>")
        self.assertEqual(read_exactly(watcher, 17), b"<from the writer>", "the watcher sees it too")
        # Only the writer sets the port: a watcher's change is answered with what is in
        # effect, which pySerial reports as refused.
        with self.assertRaises((ValueError, serial.SerialException)):
            watcher.baudrate = 57600
        self.assertEqual(self.device.speed(), termios.B9600, "the writer's speed stays")
        watcher.write(b"dropped")
        told = read_exactly(watcher, 200, 3)
        self.assertIn(b"another client writes to this port; what you send is dropped", told)
        self.assertNotIn(b"dropped\x00", told)
        writer.close()
        self.assertTrue(self.sercat.wait_said(b"writes now"), self.sercat.said())
        self.assertIn(b"you write to this port now", read_exactly(watcher, 200, 3))
        watcher.write(b"<now mine>")
        self.assertEqual(read_exactly(watcher, 10), b"<now mine>")
        watcher.close()

    def test_a_client_that_stops_reading_is_let_go_and_holds_up_no_one(self):
        port = Telnet(self.sercat.port)
        stalled = socket.create_connection(("127.0.0.1", self.sercat.port))
        stalled.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        data = numbered(3 << 20)
        got = pump(port, data, 300)
        self.assertTrue(got == data, "the writer got %d of %d bytes" % (len(got), len(data)))
        self.assertTrue(self.sercat.wait_said(b"let go: it did not read, and"), self.sercat.said())
        stalled.close()
        port.close()


class Limits(unittest.TestCase):
    def test_one_client_more_than_the_limit_is_refused_with_a_line(self):
        device = EchoDevice()
        sercat = Sercat(device.path, "--listen", "127.0.0.1:0", "--listen-clients", "1")
        try:
            first = serial.serial_for_url(sercat.url(), timeout=5)
            second = socket.create_connection(("127.0.0.1", sercat.port))
            second.settimeout(10)
            refused = b""
            while True:
                chunk = second.recv(4096)
                if not chunk:
                    break
                refused += chunk
            self.assertEqual(refused, b"sercat: 1 client already shares this port; try later\r\n")
            first.write(b"ok")
            self.assertEqual(read_exactly(first, 2), b"ok")
            first.close()
        finally:
            sercat.stop()
            device.close()

    def test_raw_tcp_carries_the_bytes_as_they_are(self):
        device = EchoDevice()
        sercat = Sercat(device.path, "--listen-raw", "127.0.0.1:0")
        try:
            client = socket.create_connection(("127.0.0.1", sercat.port))
            client.settimeout(20)
            data = bytes(range(256)) * 64 + b"\xff" * 1000
            client.sendall(data)
            got = b""
            while len(got) < len(data):
                got += client.recv(65536)
            self.assertEqual(got, data)
            client.close()
        finally:
            sercat.stop()
            device.close()


if __name__ == "__main__":
    unittest.main(verbosity=2)
