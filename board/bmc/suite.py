"""The one board a run of the tests shares, and what they wait for on it."""

import time

UNIT = "xyz.openbmc_project.Velkorn.service"
BUS_NAME = "xyz.openbmc_project.Velkorn"

# Seconds: the emulated Cortex-A7 under a low priority on a busy machine
# boots in about a minute; these leave room for a much slower one.
SHELL_DEADLINE = 300
BOOT_DEADLINE = 300

_board = None
_booted = None


def use(board):
    """Makes BOARD the suite's board, once its shell answers."""
    global _board
    board.shell.wait_ready(SHELL_DEADLINE)
    board.times["shell ready"] = time.monotonic() - board.started
    _board = board


def board():
    return _board


def booted():
    """The board once systemd has finished starting up: every unit the boot
    started is up, or has failed. systemctl waits for that inside the guest,
    on systemd's own signals."""
    global _booted
    if _booted is None:
        _board.shell.run("systemctl is-system-running --wait", timeout=BOOT_DEADLINE)
        _board.times["boot finished"] = time.monotonic() - _board.started
        _booted = _board
    return _booted
