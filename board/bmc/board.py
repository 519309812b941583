"""The emulated board: QEMU's ast2600-evb booting the image, with its QMP
socket, its console and the runner's shell."""

import os
import select
import shutil
import socket
import subprocess
import sys
import tempfile
import time
from pathlib import Path

from .lines import LineReader, Timeout
from .qmp import Qmp, QmpError
from .shell import Shell

KERNEL_ARGS = "console=ttyS4,115200 rdinit=/sbin/init"


def option_value(text):
    """TEXT as a value in a -chardev option, where a comma separates
    options unless doubled."""
    return text.replace(",", ",,")


def qemu_command(image, qmp, console, control):
    """QEMU booting IMAGE at the niceness BOARD_NICE (15 unless set), with
    the character devices QMP (the machine protocol), CONSOLE (UART5) and
    CONTROL (UART1), each a -chardev option without its id."""
    return [
        "nice", "-n", os.environ.get("BOARD_NICE", "15"), "qemu-system-arm",
        "-M", "ast2600-evb", "-m", "1G", "-nodefaults", "-display", "none",
        "-kernel", str(Path(image) / "vmlinuz"),
        "-dtb", str(Path(image) / "velkorn-evb.dtb"),
        "-initrd", str(Path(image) / "initrd.cpio.gz"),
        "-append", KERNEL_ARGS,
        "-chardev", f"{qmp},id=qmp",
        "-mon", "chardev=qmp,mode=control",
        # The first serial port is the machine's UART5, the second UART1.
        "-chardev", f"{console},id=console",
        "-serial", "chardev:console",
        "-chardev", f"{control},id=control",
        "-serial", "chardev:control",
    ]


class Board:
    """Boots IMAGE (vmlinuz, velkorn-evb.dtb, initrd.cpio.gz) and keeps the
    logs in LOGS: qemu.log, console.log (UART5, the kernel's console) and
    control.log (UART1, the shell). close() always ends QEMU: a guest that
    halts leaves QEMU running."""

    def __init__(self, image, logs, timeout=60):
        self.image = Path(image)
        self.logs = Path(logs)
        self.logs.mkdir(parents=True, exist_ok=True)
        self.qemu = None
        self.qmp = None
        self.console = None
        self.control = None
        self.shell = None
        self.started = None
        # Seconds from QEMU's start to each milestone the suite reached.
        self.times = {}
        # QEMU connects to the runner's sockets as a client while it sets up
        # its devices, before the guest runs: nothing the guest writes is lost,
        # and there is no socket file to wait for.
        self._dir = tempfile.mkdtemp(prefix="velkorn-board.")
        try:
            self._start(timeout)
        except BaseException:
            self.close()
            raise

    def _start(self, timeout):
        names = ("qmp", "console", "control")
        listeners = {}
        for name in names:
            listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            listener.bind(os.path.join(self._dir, name))
            listener.listen(1)
            listeners[name] = listener
        path = option_value(self._dir)
        command = qemu_command(self.image,
                               qmp=f"socket,path={path}/qmp",
                               console=f"socket,path={path}/console",
                               control=f"socket,path={path}/control")
        with open(self.logs / "qemu.log", "w") as log:
            self.started = time.monotonic()
            self.qemu = subprocess.Popen(command, stdin=subprocess.DEVNULL,
                                         stdout=log, stderr=subprocess.STDOUT)
        try:
            accepted = self._accept(listeners, timeout)
        finally:
            for listener in listeners.values():
                listener.close()
        # The readers own and close their sockets; the shell only writes to
        # the control UART's. QMP's socket closes with QEMU.
        self.console = LineReader(accepted["console"], self.logs / "console.log", "console")
        self.control = LineReader(accepted["control"], self.logs / "control.log", "control")
        self.shell = Shell(accepted["control"], self.control)
        self.qmp = Qmp(accepted["qmp"], timeout)

    def _accept(self, listeners, timeout):
        """The connections QEMU makes to LISTENERS, or an error as soon as
        QEMU ends without making them all."""
        exited = os.pidfd_open(self.qemu.pid)
        try:
            accepted = {}
            deadline = time.monotonic() + timeout
            waiting = {listener.fileno(): name for name, listener in listeners.items()}
            while waiting:
                left = deadline - time.monotonic()
                ready, _, _ = select.select(list(waiting) + [exited], [], [], max(left, 0))
                if exited in ready:
                    raise RuntimeError(f"QEMU ended with status {self.qemu.wait()}; "
                                       f"see {self.logs / 'qemu.log'}")
                if not ready:
                    raise Timeout(f"QEMU made no connection to {sorted(waiting.values())} "
                                  f"in {timeout:g} s")
                for fd in ready:
                    name = waiting.pop(fd)
                    accepted[name], _ = listeners[name].accept()
            return accepted
        finally:
            os.close(exited)

    def close(self):
        """Ends QEMU (quit through QMP, then a kill if it has not gone within
        10 s) and closes the channels."""
        if self.qemu is not None and self.qemu.poll() is None:
            if self.qmp is not None:
                try:
                    self.qmp.execute("quit", timeout=10)
                except (OSError, QmpError, Timeout) as e:
                    print(f"board: quit through QMP failed ({e}), killing QEMU",
                          file=sys.stderr)
            try:
                self.qemu.wait(10)
            except subprocess.TimeoutExpired:
                self.qemu.kill()
                self.qemu.wait()
        for reader in (self.console, self.control):
            if reader is not None:
                reader.close()
        shutil.rmtree(self._dir, ignore_errors=True)
