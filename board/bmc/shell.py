"""Commands run by the guest's root shell on the control UART."""

import shlex
import uuid

from .lines import Timeout


class CommandFailed(Exception):
    """A command that had to succeed ended with another status."""


class Shell:
    """The runner's side of board-shell.service: a shell without echo or
    prompt on a raw tty, read through the LineReader LINES and written
    through SOCK."""

    # Seconds the host side waits beyond the command's own limit in the
    # guest: the UART at 115200 baud and a busy emulator.
    slack = 30

    def __init__(self, sock, lines):
        self._sock = sock
        self._lines = lines

    def wait_ready(self, timeout):
        self._lines.wait_for(r"^board-shell-ready$", 0, timeout)

    def run(self, command, timeout=30):
        """Runs COMMAND with sh -c in the guest, stdin from /dev/null and
        stderr into stdout, ended by timeout(1) after TIMEOUT seconds.
        Returns (exit status, output)."""
        # The marker after the output names this command alone, so that a
        # late line of another one cannot end it. The command is passed as
        # one quoted word: its text is never parsed by the shell around it.
        # Its output goes through a pipe, as a program run by a program
        # would see it: no colours, no pager, no terminal links.
        token = uuid.uuid4().hex
        line = (f"{{ timeout -k 5 {int(timeout)} sh -c {shlex.quote(command)} </dev/null 2>&1; "
                f"printf '\\036%s %d\\036\\n' {token} \"$?\"; }} | cat\n")
        start = self._lines.mark()
        self._sock.sendall(line.encode())
        try:
            match, end = self._lines.wait_for(
                f"\x1e{token} (\\d+)\x1e$", start, timeout + self.slack)
        except Timeout as e:
            raise Timeout(f"{e}: {command}") from None
        output = self._lines.lines[start:end]
        output.append(match.string[:match.start()])
        return int(match.group(1)), "\n".join(output).rstrip("\n")

    def check(self, command, timeout=30):
        """The output of COMMAND, which must succeed."""
        status, output = self.run(command, timeout)
        if status != 0:
            raise CommandFailed(f"{command}: status {status}:\n{output}")
        return output

