"""The platform's wiring from a file: the service, restarted with a wiring
of other line names and one CPU, reads and drives those lines through the
real driver, and leaves the reference board's lines alone."""

import json
import shlex
import unittest

from bmc import gpio_lines, guest, suite

CONFIG = "/etc/velkorn/platform.json"
SERVICE = "/usr/libexec/velkorn"
POST_WIRE = "BRD_POST_DONE_N"
DIMM_WIRE = "BRD_DIMM_TO_BMC"
SELECT_LINE = "BRD_I3C_SEL"
REFERENCE_LINES = ("VW_FM_BIOS_POST_CMPLT_N", "VW_DIMM_I3C_SWITCH",
                   "SEL_CPU0_I3C_DDR_SW", "SEL_CPU1_I3C_DDR_SW")
WIRING = {"postCompleteLine": POST_WIRE, "dimmSwitchLine": DIMM_WIRE,
          "dimmSelectLines": [SELECT_LINE]}
SWITCHED = "Switch CPU{CPU_ID} dimm I3C to BMC"
HOST_OFF = "xyz.openbmc_project.State.Host.HostState.Off"


class ConfigTest(unittest.TestCase):
    def setUp(self):
        self.board = suite.booted()
        self.shell = self.board.shell
        self.pins = gpio_lines.lines()
        self.board.qmp.set_pin(self.pins[POST_WIRE], 1)
        self.board.qmp.set_pin(self.pins[DIMM_WIRE], 0)
        self.shell.check(f"mkdir -p /etc/velkorn; "
                         f"echo {shlex.quote(json.dumps(WIRING))} > {CONFIG}")
        self.addCleanup(self.restore_reference_wiring)
        self.shell.check(f"systemctl restart {suite.UNIT}")
        guest.power_on_host(self.shell)

    def restore_reference_wiring(self):
        """As the test found the board: the host off, the other board's
        wires low, the service on the reference wiring."""
        guest.simctl(self.shell, "host", "transition", "Off")
        guest.wait_until(self.shell, guest.host_state_condition(HOST_OFF), "the host off")
        for wire in (POST_WIRE, DIMM_WIRE):
            self.board.qmp.set_pin(self.pins[wire], 0)
        self.shell.check(f"rm -f {CONFIG}; systemctl restart {suite.UNIT}")
        guest.wait_until(self.shell,
                         guest.serving_condition(guest.OBJECTS + [guest.PLATFORM_STATE]),
                         "every object served again")

    def wait_for(self, name, value):
        guest.wait_for_property(self.shell, guest.PLATFORM_STATE, guest.PLATFORM_INTERFACE,
                                name, value)

    def test_the_image_checks_the_file_as_the_service_reads_it(self):
        self.assertEqual(self.shell.check(f"{SERVICE} --check-config {CONFIG}"),
                         f"{CONFIG}: ok")

    def test_renamed_wires_and_one_select_line_through_the_driver(self):
        levels = {line: self.board.qmp.get_pin(self.pins[line]) for line in REFERENCE_LINES}
        pid = guest.main_pid(self.shell, suite.UNIT)

        self.board.qmp.set_pin(self.pins[POST_WIRE], 0)
        self.wait_for("PostComplete", "b true")
        self.board.qmp.set_pin(self.pins[DIMM_WIRE], 1)
        self.wait_for("dimmI3cSwitch", "b true")
        guest.wait_until(self.shell, f"journalctl -q -o cat --no-pager _PID={pid} "
                         f"MESSAGE={shlex.quote(SWITCHED)} | grep -q .", "the select line switched")
        self.assertTrue(self.board.qmp.get_pin(self.pins[SELECT_LINE]))
        # One CPU: one switch record, for CPU 0.
        cpus = self.shell.check(f"journalctl -q -o json --no-pager _PID={pid} "
                                f"MESSAGE={shlex.quote(SWITCHED)}").splitlines()
        self.assertEqual([json.loads(record)["CPU_ID"] for record in cpus], ["0"])
        for line, level in levels.items():
            self.assertEqual(self.board.qmp.get_pin(self.pins[line]), level, line)
