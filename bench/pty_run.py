#!/usr/bin/env python3
"""Runs a command in a pseudo-terminal, types keys when the output shows a text, and keeps every
byte the command sent to the terminal, so that two builds' terminal output can be compared byte
for byte and a run typed in a terminal can be measured.

Usage: pty_run.py [--size COLSxROWS] TRANSCRIPT [WAIT KEYS]... -- COMMAND [ARGUMENT]...

Each WAIT KEYS pair waits until the output, from where the last WAIT was found on, shows the text
WAIT (control sequences and blanks aside, as a screen drawn cell by cell skips blanks), then
types KEYS (Python escapes: \\r is Enter); KEYS of the form @COLSxROWS changes the
window's size instead. After the last pair the output is read until the command ends. The exit
status is the command's; 124 when the command takes more than a minute and a half."""

import fcntl
import os
import pty
import re
import select
import signal
import struct
import sys
import termios
import time

DEADLINE_SECONDS = 90
CONTROL_OR_BLANK = re.compile(rb"\x1b\[[0-9;?]*[ -/]*[@-~]|[\x00- ]")


def set_size(fd, size):
    columns, rows = (int(n) for n in size.split("x"))
    fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", rows, columns, 0, 0))


def read_some(fd, deadline):
    """The next bytes the command wrote; b"" once it has closed the terminal."""
    left = deadline - time.monotonic()
    if left <= 0:
        raise TimeoutError
    ready, _, _ = select.select([fd], [], [], left)
    if not ready:
        raise TimeoutError
    try:
        return os.read(fd, 65536)
    except OSError:  # EIO: no process has the terminal open any more
        return b""


def main(argv):
    size = "80x25"
    if argv[:1] == ["--size"]:
        size, argv = argv[1], argv[2:]
    split = argv.index("--")
    transcript, steps, command = argv[0], argv[1:split], argv[split + 1:]
    pid, master = pty.fork()
    if pid == 0:
        set_size(pty.STDIN_FILENO, size)
        os.execvp(command[0], command)
    output = bytearray()
    deadline = time.monotonic() + DEADLINE_SECONDS
    searched = 0
    try:
        for wait, keys in zip(steps[0::2], steps[1::2]):
            wanted = CONTROL_OR_BLANK.sub(b"", wait.encode())
            while (found := CONTROL_OR_BLANK.sub(b"", output).find(wanted, searched)) < 0:
                chunk = read_some(master, deadline)
                if not chunk:
                    raise TimeoutError
                output += chunk
            searched = found + len(wanted)
            if keys.startswith("@"):
                set_size(master, keys[1:])
            else:
                os.write(master, keys.encode().decode("unicode_escape").encode("latin-1"))
        while chunk := read_some(master, deadline):
            output += chunk
    except TimeoutError:
        os.kill(pid, signal.SIGKILL)
        os.waitpid(pid, 0)
        sys.stderr.write(f"pty_run: timed out; the output so far is in {transcript}\n")
        with open(transcript, "wb") as out:
            out.write(output)
        return 124
    with open(transcript, "wb") as out:
        out.write(output)
    _, status = os.waitpid(pid, 0)
    return os.waitstatus_to_exitcode(status)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
