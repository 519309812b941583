"""What a start of the service waits for and what it tells systemd: a
start held back until udev has handled the eSPI node, and the status line
of a start that had to leave parts out."""

import shlex
import unittest

from bmc import guest, suite

ESPI = "/dev/espi-pltrstn"
MAILBOX = "/dev/aspeed-mbox"
ESPI_UNIT = r"dev-espi\x2dpltrstn.device"
# The node's device, which the host side makes through CUSE.
ESPI_SYSFS = "/sys/devices/virtual/cuse/espi-pltrstn"
# A rule of the test's own, sorted before the service's 60-velkorn.rules:
# udev runs its program while it processes the rules, before it applies the
# group and mode, so the new node stays root's alone while it sleeps. It
# leaves a mark, so that the test knows the hold took place.
HOLD_RULES = "/run/udev/rules.d/59-velkorn-hold.rules"
HELD = "/run/udev/velkorn-espi-held"
HOLD_RULE = (f'KERNEL=="espi-pltrstn", ACTION=="add", '
             f'PROGRAM="/bin/sh -c \'sleep 5; touch {HELD}\'"')
EVERY_PART = "running with platform state, mailbox, handshake"
# Seconds from a restart to every object served again: the host side's
# stop and start, udev's hold, the service's start and first poll, on a
# busy emulator.
SERVED_WITHIN = 60


def status_text(shell):
    return shell.check(f"systemctl show -P StatusText {suite.UNIT}")


def monotonic(shell, unit, timestamp):
    return int(shell.check(f"systemctl show -P {timestamp}Monotonic {shlex.quote(unit)}"))


class StartTest(unittest.TestCase):
    def setUp(self):
        self.shell = suite.booted().shell

    def wait_until_served(self):
        guest.wait_until(self.shell, guest.serving_condition(guest.OBJECTS + [guest.PLATFORM_STATE]),
                         "every object served", SERVED_WITHIN)

    def test_start_waits_until_udev_has_handled_the_espi_node(self):
        self.shell.check(f"mkdir -p {HOLD_RULES.rsplit('/', 1)[0]}; rm -f {HELD}; "
                         f"echo {shlex.quote(HOLD_RULE)} > {HOLD_RULES}; udevadm control --reload")
        self.addCleanup(self.shell.check,
                        f"rm -f {HOLD_RULES} {HELD}; udevadm control --reload")
        # A node as a driver that probes late leaves it before udev's rules:
        # root's alone, and no .device unit yet. The service is stopped, and
        # a start is asked for while the node is away, as at a boot.
        self.shell.check(f"systemctl stop {suite.UNIT}; chown root:root {ESPI}; chmod 0600 {ESPI}; "
                         f"udevadm trigger --action=remove {ESPI_SYSFS}")
        guest.wait_until(self.shell, f"! systemctl is-active -q {shlex.quote(ESPI_UNIT)}",
                         "the eSPI node's unit gone")
        self.shell.check(f"systemctl start --no-block {suite.UNIT}")
        # Nothing starts while the node is away.
        jobs = self.shell.check("systemctl list-jobs --no-legend --no-pager")
        self.assertIn(f"{suite.UNIT} start waiting", " ".join(jobs.split()), jobs)
        self.assertEqual(self.shell.run(f"systemctl is-active {suite.UNIT}")[1], "inactive")

        self.shell.check(f"udevadm trigger --action=add {ESPI_SYSFS}")
        self.wait_until_served()
        self.shell.check(f"test -e {HELD}")
        # Started only once udev was done with the node, group applied, and
        # so every part runs and nothing failed.
        self.assertLessEqual(monotonic(self.shell, ESPI_UNIT, "ActiveEnterTimestamp"),
                             monotonic(self.shell, suite.UNIT, "InactiveExitTimestamp"))
        self.assertEqual(status_text(self.shell), EVERY_PART)
        pid = guest.main_pid(self.shell, suite.UNIT)
        self.assertEqual(self.shell.check(f"journalctl -q -o cat --no-pager -p err _PID={pid}"),
                         "")

    def test_status_names_each_part_left_out_with_its_error(self):
        modes = {path: self.shell.check(f"stat -c %a {path}") for path in (ESPI, MAILBOX)}
        self.addCleanup(self.restart_with_every_part, modes)
        # Root's alone: the service's user can open neither.
        self.shell.check(f"chmod 0600 {ESPI} {MAILBOX}; systemctl restart {suite.UNIT}")
        expected = ("running without platform state (Couldn't open eSPI dev), "
                    "mailbox (Couldn't open mailbox dev)")
        guest.wait_until(self.shell, f'[ "$(systemctl show -P StatusText {suite.UNIT})" = '
                         f'{shlex.quote(expected)} ]', "the status of a start without two parts")
        self.assertIn(f'Status: "{expected}"',
                      self.shell.run(f"systemctl status --no-pager {suite.UNIT}")[1])
        # The part that could start runs, and the unit is active all the same.
        self.shell.check(f"systemctl is-active -q {suite.UNIT}")
        guest.wait_until(self.shell, guest.serving_condition(
            [path for path in guest.OBJECTS if "/mailbox" not in path]),
            "the handshake served alone")

    def restart_with_every_part(self, modes):
        for path, mode in modes.items():
            self.shell.check(f"chmod {mode} {path}")
        self.shell.check(f"systemctl restart {suite.UNIT}")
        self.wait_until_served()
        self.assertEqual(status_text(self.shell), EVERY_PART)
