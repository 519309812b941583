"""QEMU's machine protocol: one command at a time, each with a deadline."""

import json
import time

from .lines import Timeout


class QmpError(Exception):
    """QEMU answered a command with an error."""


class Qmp:
    """The client end of QEMU's QMP socket SOCK (already connected)."""

    def __init__(self, sock, timeout):
        self._sock = sock
        self._buffer = b""
        greeting = self._message(timeout)
        if "QMP" not in greeting:
            raise QmpError(f"not a QMP greeting: {greeting}")
        self.execute("qmp_capabilities", timeout=timeout)

    def _message(self, timeout):
        deadline = time.monotonic() + timeout
        while b"\n" not in self._buffer:
            left = deadline - time.monotonic()
            if left <= 0:
                raise Timeout(f"qmp: no message in {timeout:g} s")
            self._sock.settimeout(left)
            try:
                data = self._sock.recv(65536)
            except TimeoutError:
                continue
            if not data:
                raise QmpError("qmp: QEMU closed the socket")
            self._buffer += data
        line, self._buffer = self._buffer.split(b"\n", 1)
        return json.loads(line)

    def execute(self, command, arguments=None, timeout=10):
        """Runs COMMAND and returns its "return" value. Events that arrive
        meanwhile are passed over: nothing here waits for one."""
        request = {"execute": command}
        if arguments is not None:
            request["arguments"] = arguments
        self._sock.sendall(json.dumps(request).encode() + b"\n")
        deadline = time.monotonic() + timeout
        while True:
            reply = self._message(max(deadline - time.monotonic(), 0))
            if "error" in reply:
                raise QmpError(f"{command}: {reply['error'].get('desc', reply['error'])}")
            if "return" in reply:
                return reply["return"]

    def set_pin(self, pin, level):
        """Drives input pin PIN (port letter and bit, "O0") of the 3.3 V GPIO
        controller to LEVEL, as the host's side of the wire would."""
        self.execute("qom-set", {"path": "/machine/soc/gpio",
                                 "property": f"gpio{pin}", "value": bool(level)})

    def get_pin(self, pin):
        """The level of pin PIN as the GPIO model holds it."""
        return self.execute("qom-get", {"path": "/machine/soc/gpio",
                                        "property": f"gpio{pin}"})
