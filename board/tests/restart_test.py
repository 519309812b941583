"""The service killed and restarted by systemd while the host runs: what it
publishes again at once, and where it finds the DIMM I3C select lines."""

import unittest

from bmc import gpio_lines, guest, suite

DIMM_WIRE = "VW_DIMM_I3C_SWITCH"
SELECT_LINES = ("SEL_CPU0_I3C_DDR_SW", "SEL_CPU1_I3C_DDR_SW")
# Seconds from the kill to every object served again, platform_state
# included: the unit's RestartSec= (2 s), its start and the first core-BIOS
# poll (1 s), with room for a busy emulator.
REPUBLISHED_WITHIN = 10
# How systemd reports the main process killed by each signal.
EXIT_STATUS = {"KILL": "status=9/KILL", "SEGV": "status=11/SEGV"}


def setUpModule():
    guest.power_on_host(suite.booted().shell)


class RestartTest(unittest.TestCase):
    def setUp(self):
        self.board = suite.booted()
        self.shell = self.board.shell
        self.pins = gpio_lines.lines()

    def kill(self, signal):
        """Kills the service with SIGNAL ("KILL", "SEGV") and waits until
        systemd has restarted it and it serves every object again; returns
        the seconds that took, as the guest's clock counts them."""
        before = guest.main_pid(self.shell, suite.UNIT)
        restarts = int(self.shell.check(f"systemctl show -P NRestarts {suite.UNIT}"))
        cursor = guest.journal_cursor(self.shell)
        killed = guest.clock_before(self.shell, f"systemctl kill -s {signal} {suite.UNIT}")
        # Restart=always, after RestartSec; Type=dbus: active once it owns
        # its name again.
        served = guest.wait_until(
            self.shell, f'[ "$(systemctl show -P NRestarts {suite.UNIT})" = {restarts + 1} ] && '
            f"systemctl is-active -q {suite.UNIT} && "
            + guest.serving_condition(guest.OBJECTS + [guest.PLATFORM_STATE]),
            "restarted, every object served again", REPUBLISHED_WITHIN)
        self.assertNotEqual(guest.main_pid(self.shell, suite.UNIT), before)
        exited = self.shell.check(f"journalctl -q -o cat --no-pager -u {suite.UNIT} "
                                  f"--after-cursor={cursor} | grep -m1 'Main process exited'")
        self.assertIn(EXIT_STATUS[signal], exited)
        return served - killed

    def wait_for_platform(self, values):
        guest.wait_for_properties(self.shell, guest.PLATFORM_STATE, guest.PLATFORM_INTERFACE,
                                  values)

    def switched(self, side):
        """A shell condition: the running service logged both select lines
        switched to SIDE ("BMC" or "BIOS")."""
        pid = guest.main_pid(self.shell, suite.UNIT)
        # The record's message is its template: the CPU is a field.
        return (f"journalctl -q -o cat --no-pager _PID={pid} "
                f"| grep -cxF 'Switch CPU{{CPU_ID}} dimm I3C to {side}' | grep -qx 2")

    def test_crash_is_restarted_by_systemd_and_publishes_again(self):
        self.kill("SEGV")

    def test_killed_while_the_host_runs_publishes_every_object_as_the_platform_shows(self):
        # The DIMM wire low, as the host model leaves it.
        self.board.qmp.set_pin(self.pins[DIMM_WIRE], 0)
        self.wait_for_platform({"dimmI3cSwitch": "b false"})
        before = guest.platform_values(self.shell)
        # The eSPI sample while the host runs: out of reset, '1'.
        self.assertEqual(before["ESpiPlatformReset"], "b true")
        seconds = self.kill("KILL")
        print(f"\nSIGKILL to every object served again: {seconds:.1f} s")
        self.board.times["service SIGKILL to every object, guest clock"] = seconds
        self.wait_for_platform(before)
        pid = guest.main_pid(self.shell, suite.UNIT)
        self.assertEqual(self.shell.check(f"journalctl -q -o cat --no-pager -p err _PID={pid}"),
                         "")

    def test_select_lines_left_with_the_bmc_follow_the_wire_after_a_restart(self):
        self.board.qmp.set_pin(self.pins[DIMM_WIRE], 1)
        self.wait_for_platform({"dimmI3cSwitch": "b true"})
        guest.wait_until(self.shell, self.switched("BMC"), "both select lines to the BMC")
        for line in SELECT_LINES:
            self.assertTrue(self.board.qmp.get_pin(self.pins[line]), line)

        self.kill("KILL")
        # The new run looked at the lines as it started and drove neither;
        # it learnt from its start-up query that the host runs and read the
        # wire at once.
        self.wait_for_platform({"dimmI3cSwitch": "b true"})
        for line in SELECT_LINES:
            self.assertTrue(self.board.qmp.get_pin(self.pins[line]), line)
        pid = guest.main_pid(self.shell, suite.UNIT)
        self.assertEqual(self.shell.run(f"journalctl -q -o cat --no-pager _PID={pid} "
                                        "| grep 'Switch CPU'")[0], 1)
        self.assertIn("readDimmI3cSwitch start", self.shell.check(
            f"journalctl -q -o cat --no-pager _PID={pid} _TRANSPORT=stdout"))

        # The wire drops and the host powers off: the buses go back to the
        # BIOS, as for a run that never restarted.
        self.board.qmp.set_pin(self.pins[DIMM_WIRE], 0)
        guest.simctl(self.shell, "host", "transition", "Off")
        guest.wait_until(self.shell, self.switched("BIOS"), "both select lines to the BIOS")
        for line in SELECT_LINES:
            self.assertFalse(self.board.qmp.get_pin(self.pins[line]), line)
        self.wait_for_platform({"dimmI3cSwitch": "b false"})
        # The next module's tests find the host running, as this one did.
        guest.power_on_host(self.shell)
