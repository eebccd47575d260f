#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""sercat as the client of a port another machine shares: rfc2217:// against sercat
--listen and ser2net, socket:// against --listen-raw and ser2net's raw mode, on the same
kind of pty, and against hostile servers of the test's own. Loopback only.

    remote.py SERCAT [EMULATOR...]
"""
import os
import pty
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import termios
import threading
import time
import tty
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import clients  # noqa: E402  (the servers and the echoing device; takes the command line)
from clients import COMMAND, PTY_MODEM_LINES, SER2NET, EchoDevice, Ser2net, Sercat  # noqa: E402


def run(url, *options, data=b"", seconds=120):
    """sercat URL with data on its standard input; the finished process."""
    return subprocess.run(COMMAND + [url] + list(options), input=data, capture_output=True, timeout=seconds)


class Terminal:
    """sercat URL on a terminal of its own, as a user runs it."""

    def __init__(self, url, *options):
        self.master, slave = pty.openpty()
        self.process = subprocess.Popen(COMMAND + [url] + list(options), stdin=slave, stdout=slave, stderr=slave,
                                        start_new_session=True)
        os.close(slave)
        self.screen = bytearray()

    def shown(self, text, seconds=30):
        """Waits for text on the screen; what came up to it is taken off."""
        deadline = time.monotonic() + seconds
        while text not in self.screen and time.monotonic() < deadline:
            if select.select([self.master], [], [], 0.1)[0]:
                try:
                    self.screen.extend(os.read(self.master, 4096))
                except OSError:
                    break
        found = self.screen.find(text)
        if found < 0:
            return False
        del self.screen[:found + len(text)]
        return True

    def type(self, keys):
        os.write(self.master, keys)

    def close(self):
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait()
        os.close(self.master)


class PeerLine:
    """Two ptys joined master to master, as a null-modem cable: the server on one slave
    (path), a peer program (lrzsz) on the other (peer)."""

    def __init__(self):
        self.ends = []
        for _ in range(2):
            master, slave = pty.openpty()
            tty.setraw(slave)
            self.ends.append((master, slave))
        self.path = os.ttyname(self.ends[0][1])
        self.peer = os.ttyname(self.ends[1][1])
        self.running = True
        self.thread = threading.Thread(target=self.relay, daemon=True)
        self.thread.start()

    def relay(self):
        masters = [end[0] for end in self.ends]
        pending = {masters[0]: b"", masters[1]: b""}
        while self.running:
            writable = [m for m in masters if pending[m]]
            readable, ready, _ = select.select(masters, writable, [], 0.05)
            for m in readable:
                try:
                    data = os.read(m, 65536)
                except OSError:
                    return
                other = masters[1] if m == masters[0] else masters[0]
                pending[other] += data
            for m in ready:
                pending[m] = pending[m][os.write(m, pending[m]):]

    def speed(self):
        return termios.tcgetattr(self.ends[0][1])[5]

    def close(self):
        self.running = False
        self.thread.join()
        for master, slave in self.ends:
            os.close(master)
            os.close(slave)


class Client:
    """What sercat does as the client of any server: run against each below."""

    def serve(self, device):
        return Sercat(device, "--listen", "127.0.0.1:0")

    def setUp(self):
        self.device = EchoDevice()
        self.server = self.serve(self.device.path)
        self.url = self.server.url()

    def tearDown(self):
        self.server.stop()
        self.device.close()

    def test_every_byte_value_and_runs_of_0xff_both_ways(self):
        data = bytes(range(256)) * 64 + b"\xff" * 5000 + b"\xff\xfa\x2c\x01\xff\xf0" * 100
        done = run(self.url, "--idle", "500", data=data)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(len(done.stdout), len(data), done.stderr)
        self.assertTrue(done.stdout == data, "the bytes differ")

    def test_a_script_sends_expects_and_moves_the_lines(self):
        done = run(self.url, "--send", "ping\\n", "--expect", "ping", "--break", "--dtr-pulse", "--send", "pong\\n",
                   "--expect", "pong", seconds=60)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertIn(b"pong", done.stdout)


class RemoteLine:
    """The line's changes through RFC 2217, seen on the device behind the server."""

    def test_the_speed_is_set_at_the_start_and_changed_by_the_keys(self):
        terminal = Terminal(self.url, "-b", "57600")
        try:
            self.assertTrue(terminal.shown(b"Ctrl-] h lists the commands"), terminal.screen)
            self.assertEqual(self.device.speed(), termios.B57600)
            terminal.type(b"typed")
            self.assertTrue(terminal.shown(b"typed"), terminal.screen)
            terminal.type(b"\x1dB")
            self.assertTrue(terminal.shown(b"speed (now 57600): "), terminal.screen)
            terminal.type(b"19200\r")
            self.assertTrue(terminal.shown(b"speed: 19200"), terminal.screen)
            self.assertEqual(self.device.speed(), termios.B19200, "read back on the far side")
            terminal.type(b"\x1ds")
            self.assertTrue(terminal.shown(b"settings: 19200 8N1, flow control none"), terminal.screen)
            self.assertTrue(terminal.shown(b"RTS: on"), terminal.screen)
            terminal.type(b"\x1dd")
            self.assertTrue(terminal.shown(b"DTR off"), terminal.screen)
            terminal.type(b"\x1dq")
            self.assertEqual(terminal.process.wait(30), 0)
        finally:
            terminal.close()


class RawLine:
    """socket:// carries the bytes alone: the line's changes are refused with the reason."""

    def test_the_line_stays_the_servers_and_the_keys_say_why(self):
        terminal = Terminal(self.url)
        try:
            self.assertTrue(terminal.shown(b"Ctrl-] h lists the commands"), terminal.screen)
            terminal.type(b"\x1db")
            self.assertTrue(terminal.shown(b"break: not sent (socket:// carries the bytes alone)"), terminal.screen)
            terminal.type(b"\x1dB")
            terminal.type(b"19200\r")
            self.assertTrue(terminal.shown(b"socket:// carries the bytes alone"), terminal.screen)
            terminal.type(b"\x1dq")
            self.assertEqual(terminal.process.wait(30), 0)
        finally:
            terminal.close()


class ThroughSercat(Client, RemoteLine, unittest.TestCase):
    def test_reconnects_across_a_server_restart_sets_the_line_again_and_says_so_once(self):
        port = self.server.port
        writer_read, writer = os.pipe()
        log = tempfile.TemporaryFile()
        client = subprocess.Popen(COMMAND + ["--reconnect", "-b", "57600", self.url], stdin=writer_read,
                                  stdout=subprocess.PIPE, stderr=log)
        os.close(writer_read)
        try:
            os.write(writer, b"before\n")
            self.assertTrue(wait_for(client.stdout, b"before\n"))
            self.server.stop()
            time.sleep(1.0)  # tries that find the server away: said once
            # The new server opens the device at its own speed; the client sets its own again.
            self.server = Sercat(self.device.path, "-b", "9600", "--listen", "127.0.0.1:%d" % port)
            deadline = time.monotonic() + 30
            while b"is back" not in said(log) and time.monotonic() < deadline:
                time.sleep(0.05)
            os.write(writer, b"after\n")
            self.assertTrue(wait_for(client.stdout, b"after\n"), said(log))
            self.assertEqual(self.device.speed(), termios.B57600, "the line set again")
            os.close(writer)
            writer = -1
            self.assertEqual(client.wait(60), 0, said(log))
            messages = said(log)
            self.assertEqual(messages.count(b"went away; waiting for it to come back"), 1, messages)
            self.assertEqual(messages.count(b"is back"), 1, messages)
            self.assertNotIn(b"cannot open", messages)
        finally:
            if writer >= 0:
                os.close(writer)
            if client.poll() is None:
                client.kill()
                client.wait()
            log.close()


    def test_a_remote_port_shared_again_relays_the_bytes_and_the_line(self):
        relay = Sercat(self.url, "--listen", "127.0.0.1:0")
        try:
            port = clients.serial.serial_for_url(relay.url(), baudrate=38400, timeout=5)
            self.assertEqual(self.device.speed(), termios.B38400, "the speed through both")
            data = bytes(range(256)) * 8
            self.assertEqual(clients.pump(port, data), data)
            port.close()
        finally:
            relay.stop()


@unittest.skipUnless(SER2NET and PTY_MODEM_LINES, "no ser2net here, or no modem lines for its pty")
class ThroughSer2net(Client, RemoteLine, unittest.TestCase):
    def serve(self, device):
        return Ser2net(device)


class ThroughSercatRaw(Client, RawLine, unittest.TestCase):
    def serve(self, device):
        return Sercat(device, "--listen-raw", "127.0.0.1:0")

    test_a_script_sends_expects_and_moves_the_lines = None  # no break or DTR on socket://


@unittest.skipUnless(SER2NET and PTY_MODEM_LINES, "no ser2net here, or no modem lines for its pty")
class ThroughSer2netRaw(Client, RawLine, unittest.TestCase):
    def serve(self, device):
        return Ser2net(device, "tcp")

    test_a_script_sends_expects_and_moves_the_lines = None


IAC, DONT, DO, WONT, WILL, SB, SE = 255, 254, 253, 252, 251, 250, 240
COM_PORT = 44


class Hostile:
    """A server of the test's own on loopback: behave(connection) is what it does with each
    client, in a thread; what the client sent is kept in heard."""

    def __init__(self, behave):
        self.listener = socket.socket()
        # A small window from the handshake on, for the one that stops reading: what it
        # does not read stays with the client.
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen()
        self.port = self.listener.getsockname()[1]
        self.behave = behave
        self.heard = bytearray()
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def serve(self):
        while True:
            try:
                connection, _ = self.listener.accept()
            except OSError:
                return
            try:
                self.behave(self, connection)
            except OSError:
                pass
            finally:
                connection.close()

    def listen(self, connection, seconds):
        """Takes what the client sends for that long, or until it closes."""
        connection.settimeout(0.1)
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            try:
                chunk = connection.recv(65536)
            except socket.timeout:
                continue
            if not chunk:
                return
            self.heard += chunk

    def agree(self, connection, seconds, last=None):
        """Agrees to COM-PORT-OPTION and answers every command with its value, for that long,
        or until it has answered the command last."""
        connection.sendall(bytes([IAC, DO, COM_PORT, IAC, WILL, 0, IAC, DO, 0, IAC, WILL, 3, IAC, DO, 3]))
        connection.settimeout(0.1)
        pending = b""
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            try:
                pending += connection.recv(65536)
            except socket.timeout:
                continue
            while True:
                start = pending.find(bytes([IAC, SB, COM_PORT]))
                end = pending.find(bytes([IAC, SE]), start + 3)
                if start < 0 or end < 0:
                    break
                command, value = pending[start + 3], pending[start + 4:end]
                connection.sendall(bytes([IAC, SB, COM_PORT, command + 100]) + value + bytes([IAC, SE]))
                pending = pending[end + 2:]
                if command == last:
                    return

    def close(self):
        self.listener.close()


def closes_at_once(server, connection):
    pass


def sends_garbage(server, connection):
    connection.sendall(os.urandom(3000) + bytes([IAC, SB, COM_PORT]) + b"x" * 500)
    server.listen(connection, 30)


def agrees_then_breaks_the_protocol(server, connection):
    server.agree(connection, 1)
    connection.sendall(b"data first" + bytes([IAC, SB, COM_PORT]) + b"x" * 500)
    server.listen(connection, 30)


def floods_requests(server, connection):
    """Asks for options sercat does not take, again and again, and never agrees."""
    flood = b"".join(bytes([IAC, verb, option]) for option in (24, 31, 34, 39) for verb in (DO, WILL)) * 400
    deadline = time.monotonic() + 8
    connection.settimeout(1)
    while time.monotonic() < deadline:
        connection.sendall(flood)
        try:
            server.heard += connection.recv(65536)
        except socket.timeout:
            pass


def never_negotiates(server, connection):
    server.listen(connection, 30)


def stalls_mid_block(server, connection):
    """Agrees, answers the commands that set the line, sends the start of an XMODEM-1K
    block, and then nothing at all."""
    server.agree(connection, 2)
    connection.sendall(bytes([0x02, 0x01, 0xfe]) + b"x" * 500)
    time.sleep(120)


def stops_reading(server, connection):
    """Agrees, answers the commands that set the line (the last is SET-CONTROL's flow
    control), then reads nothing more."""
    server.agree(connection, 10, last=5)
    time.sleep(120)


def lrzsz(name):
    return shutil.which(name)


@unittest.skipUnless(lrzsz("rb") and lrzsz("sb") and lrzsz("rx") and lrzsz("sx"), "no lrzsz here")
class Transfers:
    """Files both ways through the server, to and from lrzsz at the device's end of a
    null-modem pair of ptys."""

    def serve(self, device):
        return Sercat(device, "--listen", "127.0.0.1:0")

    def setUp(self):
        self.line = PeerLine()
        self.server = self.serve(self.line.path)
        self.url = self.server.url()
        self.directory = tempfile.TemporaryDirectory()
        self.there = os.path.join(self.directory.name, "there")
        self.here = os.path.join(self.directory.name, "here")
        os.mkdir(self.there)
        os.mkdir(self.here)

    def tearDown(self):
        self.server.stop()
        self.line.close()
        self.directory.cleanup()

    def peer(self, *command):
        """lrzsz's program on the far end of the line, in its directory."""
        end = os.open(self.line.peer, os.O_RDWR | os.O_NOCTTY)
        try:
            return subprocess.Popen(list(command), stdin=end, stdout=end, stderr=subprocess.DEVNULL, cwd=self.there)
        finally:
            os.close(end)

    def files(self, where, sizes):
        names = []
        for i, size in enumerate(sizes):
            name = os.path.join(where, "file%d.bin" % i)
            with open(name, "wb") as out:
                out.write(os.urandom(size))
            names.append(name)
        return names

    def same(self, a, b):
        with open(a, "rb") as one, open(b, "rb") as other:
            return one.read() == other.read()

    # Whether the far sender must see the transfer's end: sercat's server writes what it
    # was sent to the device before it closes it.
    sender_sees_the_end = True

    def sender_ended(self, sender):
        """The far sender's end, once sercat has taken its files (checked whole after)."""
        if self.sender_sees_the_end:
            self.assertEqual(sender.wait(60), 0)
            return
        try:
            sender.wait(20)
        except subprocess.TimeoutExpired:
            sender.kill()
            sender.wait()

    def test_a_ymodem_batch_and_an_xmodem_1k_file_whole_both_ways(self):
        sent = self.files(self.here, [70000, 1025, 8192])
        receiver = self.peer("rb", "-q")
        done = run(self.url, "--ymodem", sent[0], sent[1], seconds=120)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(receiver.wait(60), 0)
        for name in sent[:2]:
            self.assertTrue(self.same(name, os.path.join(self.there, os.path.basename(name))), name)

        receiver = self.peer("rx", "-q", "xmodem.bin")
        done = run(self.url, "--xmodem", sent[2], seconds=120)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(receiver.wait(60), 0)
        self.assertTrue(self.same(sent[2], os.path.join(self.there, "xmodem.bin")))

        back = self.files(self.there, [50000, 3])
        sender = self.peer("sb", "-q", *[os.path.basename(name) for name in back])
        target = os.path.join(self.here, "got")
        os.mkdir(target)
        done = run(self.url, "--receive-ymodem", target, seconds=120)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.sender_ended(sender)
        for name in back:
            self.assertTrue(self.same(name, os.path.join(target, os.path.basename(name))), name)

        shutil.copy(sent[2], os.path.join(self.there, "xmodem-back.bin"))
        sender = self.peer("sx", "-q", "-k", "xmodem-back.bin")
        done = run(self.url, "--receive-xmodem", os.path.join(self.here, "x.bin"), seconds=120)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.sender_ended(sender)
        self.assertTrue(self.same(sent[2], os.path.join(self.here, "x.bin")))


class TransfersThroughSercat(Transfers, unittest.TestCase):
    pass


@unittest.skipUnless(SER2NET and PTY_MODEM_LINES, "no ser2net here, or no modem lines for its pty")
class TransfersThroughSer2net(Transfers, unittest.TestCase):
    # ser2net closes the device as the client's connection ends and throws away what it
    # has not written to it yet: sercat's last acknowledgement, sent just before it ends,
    # is lost so on a busy machine (2 of 6 runs side by side on 2 cores), and lrzsz's
    # sender then waits out its retries. The files are still checked whole.
    sender_sees_the_end = False

    def serve(self, device):
        return Ser2net(device)


class HostileServer:
    """What a bad server may cost: that session, with a clear message and a bounded wait.
    attempt runs sercat against a server of the test's own."""

    def attempt(self, behave, *options, url_options="", data=b"", seconds=60):
        server = Hostile(behave)
        try:
            started = time.monotonic()
            done = run("rfc2217://127.0.0.1:%d%s" % (server.port, url_options), *options, data=data, seconds=seconds)
            return done, time.monotonic() - started, server
        finally:
            server.close()


class BadServers(HostileServer, unittest.TestCase):
    def test_each_ends_its_session_with_a_message_and_status(self):
        waits = ("--expect", "what never comes")  # the session lasts until the server ends it
        for behave, status, told in ((closes_at_once, 4, b"the server closed the connection"),
                                     (sends_garbage, 4, b"the server broke the telnet protocol"),
                                     (agrees_then_breaks_the_protocol, 5, b"the server broke the telnet protocol"),
                                     (floods_requests, 4, b"did not agree to RFC 2217 within 1 s"),
                                     (never_negotiates, 4, b"did not agree to RFC 2217 within 1 s")):
            with self.subTest(behave.__name__):
                done, seconds, server = self.attempt(behave, *waits, url_options="?timeout=1")
                self.assertEqual(done.returncode, status, done.stderr)
                self.assertIn(told, done.stderr)
                self.assertLess(seconds, 30)

    def test_a_flood_of_requests_gets_one_refusal_each(self):
        done, seconds, server = self.attempt(floods_requests, url_options="?timeout=2")
        self.assertEqual(done.returncode, 4, done.stderr)
        # The offer (15 bytes) and one refusal for each of the 4 options either way.
        self.assertLessEqual(len(server.heard), 15 + 8 * 3, bytes(server.heard))
        self.assertGreaterEqual(seconds, 2)

    def test_a_server_that_stops_reading_costs_what_was_not_sent_in_bounded_time(self):
        # The line's speed sets how long the end waits for what is queued: a fast one here.
        done, seconds, server = self.attempt(stops_reading, "-b", "3000000", data=os.urandom(160 << 10), seconds=120)
        self.assertEqual(done.returncode, 1, done.stderr)
        self.assertRegex(done.stderr, rb"\d+ bytes were not sent to rfc2217://")
        self.assertLess(seconds, 60)


class StallingServer(HostileServer, unittest.TestCase):
    """A minute of the XMODEM receiver's retries: a test of its own, beside the others."""

    def test_a_server_that_stalls_mid_transfer_costs_that_transfer_in_bounded_time(self):
        with tempfile.TemporaryDirectory() as directory:
            done, seconds, server = self.attempt(stalls_mid_block, "--receive-xmodem",
                                                 os.path.join(directory, "got.bin"), seconds=120)
        self.assertEqual(done.returncode, 6, done.stderr)
        self.assertIn(b"XMODEM: failed", done.stderr)
        self.assertLess(seconds, 90)


def said(log):
    log.seek(0)
    return log.read()


def wait_for(stream, text, seconds=30):
    got = b""
    deadline = time.monotonic() + seconds
    while text not in got and time.monotonic() < deadline:
        if select.select([stream], [], [], 0.1)[0]:
            chunk = os.read(stream.fileno(), 4096)
            if not chunk:
                break
            got += chunk
    return text in got


if __name__ == "__main__":
    # REMOTE_TESTS: the test classes (or tests) to run, all when empty; ctest runs each
    # group of them as a test of its own, side by side, since most of their time is waiting.
    unittest.main(argv=[sys.argv[0]] + os.environ.get("REMOTE_TESTS", "").split(), verbosity=2)
