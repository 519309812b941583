"""The host's side driven from outside: its power through the board's host
state service, the platform reset through the eSPI character device, the
SIO register through the LPC attributes, and the virtual wires through
QEMU's GPIO model, read by the service through the real driver."""

import unittest

from bmc import gpio_lines, guest, suite

POST_WIRE = "VW_FM_BIOS_POST_CMPLT_N"
DIMM_WIRE = "VW_DIMM_I3C_SWITCH"
SELECT_LINES = ("SEL_CPU0_I3C_DDR_SW", "SEL_CPU1_I3C_DDR_SW")


def setUpModule():
    """Powers the host on with the POST wire high (POST still running) and
    the DIMM wire low (the DIMMs with the BIOS)."""
    board = suite.booted()
    pins = gpio_lines.lines()
    board.qmp.set_pin(pins[POST_WIRE], 1)
    board.qmp.set_pin(pins[DIMM_WIRE], 0)
    guest.simctl(board.shell, "host", "transition", "On")
    guest.wait_until(board.shell, f"busctl introspect {guest.BUS_NAME} {guest.PLATFORM_STATE} "
                     ">/dev/null 2>&1", "platform_state published")


class HostTest(unittest.TestCase):
    def setUp(self):
        self.board = suite.booted()
        self.shell = self.board.shell
        self.pins = gpio_lines.lines()

    def wait_for(self, name, value):
        guest.wait_for_property(self.shell, guest.PLATFORM_STATE, guest.PLATFORM_INTERFACE,
                                name, value)

    def test_platform_reset_released_through_the_espi_character_device(self):
        self.assertEqual(self.shell.check("stat -c %F /dev/espi-pltrstn"),
                         "character special file")
        # The host model asserts, then releases, the platform reset: the
        # wire's sample is '1' once the host is out of reset.
        self.wait_for("ESpiPlatformReset", "b true")
        events = self.shell.check(f"cat {guest.HOST_SIDE}/events").splitlines()
        self.assertLess(events.index("espi 0"), events.index("espi 1"))

    def test_sio_bit_set_by_the_host_sets_core_bios_done(self):
        self.wait_for("CoreBiosDone", "b true")
        self.assertIn("host-boot core-bios-done",
                      self.shell.check(f"cat {guest.HOST_SIDE}/events").splitlines())

    def test_post_wire_driven_low_sets_post_complete(self):
        self.assertEqual(guest.get_property(self.shell, guest.PLATFORM_STATE,
                                            guest.PLATFORM_INTERFACE, "PostComplete"),
                         "b false")
        self.board.qmp.set_pin(self.pins[POST_WIRE], 0)
        self.wait_for("PostComplete", "b true")

    def test_dimm_wire_high_switches_both_select_lines_to_the_bmc(self):
        for line in SELECT_LINES:
            self.assertFalse(self.board.qmp.get_pin(self.pins[line]), line)
        # Counted for this run of the service: an earlier one (config_test's)
        # may have switched lines of its own.
        pid = guest.main_pid(self.shell, suite.UNIT)
        self.board.qmp.set_pin(self.pins[DIMM_WIRE], 1)
        self.wait_for("dimmI3cSwitch", "b true")
        # The service drove them through the real driver: QEMU's pins are high.
        guest.wait_until(self.shell, f"journalctl -q -o cat --no-pager _PID={pid}"
                         " | grep -c 'Switch CPU{CPU_ID} dimm I3C to BMC' | grep -qx 2",
                         "both select lines switched")
        for line in SELECT_LINES:
            self.assertTrue(self.board.qmp.get_pin(self.pins[line]), line)
