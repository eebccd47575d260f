#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The Linux board's own console, driven by a sercat script from the host's side of its
UART: the board boots with a shell on ttyS0 (cserialport=shell), and sercat, already on
the line when the board powers on, waits for the prompt, asks the kernel about the UARTs
and expects the 16550A it drives.

  board/console.py --qemu PROGRAM --kernel FILE --initrd FILE --sercat PATH
                   [--emulator CMD] [--console FILE]

Ends with sercat's exit status (0 when the script passed).
"""
import argparse
import os
import sys
import tempfile

from uboot import Board, run_from_power_on

SCRIPT = """# The board's shell: the UARTs as the kernel sees them.
timeout 300
expect "@@@ shell on the console"
expect "board # "
timeout 30
send "cat /proc/tty/driver/serial\\r"
expect-re "^0: uart:16550A port:"
expect "board # "
"""


def main():
    parser = argparse.ArgumentParser(description="a sercat script on the Linux board's console")
    parser.add_argument("--qemu", required=True)
    parser.add_argument("--kernel", required=True)
    parser.add_argument("--initrd", required=True)
    parser.add_argument("--sercat", required=True)
    parser.add_argument("--emulator", default="", help="what runs sercat, |-separated (qemu-user and its -L)")
    parser.add_argument("--console", help="where the board's console is kept")
    args = parser.parse_args()
    sercat = [part for part in args.emulator.split("|") if part] + [args.sercat]
    with tempfile.TemporaryDirectory(prefix="cserialport-console-") as work:
        boot = ["-m", "512", "-no-reboot", "-kernel", args.kernel, "-initrd", args.initrd,
                "-append", "console=ttyS0 quiet panic=1 cserialport=shell"]
        board = Board(args.qemu, None, work, connect=False, boot=boot, prompt=b"board # ")
        try:
            script = os.path.join(work, "console.script")
            with open(script, "w") as out:
                out.write(SCRIPT)
            status, output, seconds = run_from_power_on(board, sercat + [board.device, "--script", script], 600)
            print(output.strip()[-2000:])
            print("sercat's script ended with status %d, %.1f s after the board's power-on" % (status, seconds))
            return status
        except RuntimeError as error:
            print("FAILED:", error)
            return 1
        finally:
            board.close(args.console)


if __name__ == "__main__":
    sys.exit(main())
