"""The board recovering from its own pieces restarting while the host runs:
the system bus, and the host's side (velkorn-board-host). Whatever goes,
the service ends up serving every object again, as the platform shows it,
and knowing that the host runs."""

import unittest

from bmc import gpio_lines, guest, suite

DIMM_WIRE = "VW_DIMM_I3C_SWITCH"
# Seconds from the restart to every object served again: the pieces'
# restarts, the service's RestartSec= (2 s) where it restarts on its own,
# its start and first polls, with room for a busy emulator.
RECOVERED_WITHIN = 30
# The DIMM-wire poll's record, while the wire is low.
POLL_RECORD = "VWGPIO dimmI3cSwitch pin is not set"
# Mailbox registers the host writes, kept across the host side's restarts;
# none of the values is a register's start-up value.
MAILBOX_WRITES = {2: 99, 14: 201}


_write_interval = None


def mailbox_command():
    """Prints the Value of each register of MAILBOX_WRITES, one a line."""
    return "; ".join(guest.get_property_command(guest.mailbox(register), guest.MAILBOX_INTERFACE,
                                                "Value")
                     for register in MAILBOX_WRITES)


def setUpModule():
    """The host running, its occasional writes stopped so that the mailbox
    holds still, the registers of MAILBOX_WRITES written by the host, and
    the DIMM wire low."""
    global _write_interval
    board = suite.booted()
    guest.power_on_host(board.shell)
    timings = dict(line.split() for line in
                   guest.simctl(board.shell, "host", "timing").splitlines())
    _write_interval = timings["mailbox-write"]
    guest.simctl(board.shell, "host", "timing", "mailbox-write", 0)
    for register, value in MAILBOX_WRITES.items():
        guest.simctl(board.shell, "mbox", "host-write", register, value)
    expected = "\n".join(f"y {value}" for value in MAILBOX_WRITES.values())
    guest.wait_until(board.shell, f'[ "$({mailbox_command()})" = "{expected}" ]',
                     "the host's mailbox writes published")
    # The wire low, as the host model leaves it.
    board.qmp.set_pin(gpio_lines.lines()[DIMM_WIRE], 0)
    guest.wait_for_property(board.shell, guest.PLATFORM_STATE, guest.PLATFORM_INTERFACE,
                            "dimmI3cSwitch", "b false")


def tearDownModule():
    if _write_interval is not None:
        guest.simctl(suite.booted().shell, "host", "timing", "mailbox-write", _write_interval)


class RecoveryTest(unittest.TestCase):
    def setUp(self):
        self.board = suite.booted()
        self.shell = self.board.shell
        self.platform = guest.platform_values(self.shell)
        self.service_pid = guest.main_pid(self.shell, suite.UNIT)
        self.host_side_pid = guest.main_pid(self.shell, guest.HOST_SIDE_UNIT)

    def recovered(self, started, what):
        """Waits until a new run of the service serves every object and
        knows the host runs; checks it shows the platform as before and
        logged no error, and returns the seconds since STARTED (the guest's
        clock) that took."""
        served = guest.wait_until(
            self.shell, f'[ "$(systemctl show -P MainPID {suite.UNIT})" != {self.service_pid} ] && '
            f"systemctl is-active -q {suite.UNIT} && "
            + guest.serving_condition(guest.OBJECTS + [guest.PLATFORM_STATE]),
            "every object served again", RECOVERED_WITHIN)
        seconds = served - started
        print(f"\n{what} to every object served again: {seconds:.1f} s")
        self.board.times[f"{what} to every object, guest clock"] = seconds
        guest.wait_until(self.shell, guest.host_state_condition(guest.RUNNING),
                         "the host state served, Running")
        # CoreBiosDone true among them: with the host off it would be false.
        guest.wait_for_properties(self.shell, guest.PLATFORM_STATE, guest.PLATFORM_INTERFACE,
                                  self.platform)
        # It follows the host's state again: a change makes it read the
        # DIMM wire, which it polls while the host runs.
        pid = guest.main_pid(self.shell, suite.UNIT)
        guest.simctl(self.shell, "host", "state", "Running")
        guest.wait_until(self.shell, f"journalctl -q -o cat --no-pager _PID={pid} "
                         f"MESSAGE='{POLL_RECORD}' | grep -q .", "the DIMM wire polled")
        self.assertEqual(self.shell.check(mailbox_command()).splitlines(),
                         [f"y {value}" for value in MAILBOX_WRITES.values()])
        self.assertEqual(self.shell.check(f"journalctl -q -o cat --no-pager -p err _PID={pid}"),
                         "")

    def test_bus_restart_reconnects_the_host_side_and_restarts_the_service(self):
        started = guest.clock_before(self.shell, "systemctl restart dbus")
        self.recovered(started, "bus restart")
        # The host side stayed, and connected again; the service lost its
        # bus, exited and was restarted by systemd.
        self.assertEqual(guest.main_pid(self.shell, guest.HOST_SIDE_UNIT), self.host_side_pid)
        self.assertEqual(self.shell.check(f"grep -cx host-bus-back {guest.HOST_SIDE}/events"), "1")
        self.assertEqual(self.shell.check(f"journalctl -q -o cat --no-pager "
                                          f"_PID={self.service_pid} | grep -c "
                                          "'^Failed to process bus: Connection reset by peer$'"),
                         "1")

    def test_host_side_restart_restarts_the_service_after_it(self):
        started = guest.clock_before(self.shell, f"systemctl restart {guest.HOST_SIDE_UNIT}")
        self.recovered(started, "host side restart")
        self.assertNotEqual(guest.main_pid(self.shell, guest.HOST_SIDE_UNIT), self.host_side_pid)

    def test_host_side_stopped_stops_the_service_and_started_starts_it(self):
        self.shell.check(f"systemctl stop {guest.HOST_SIDE_UNIT}")
        # Stopped with it, cleanly: no restart is pending that would find the
        # devices gone.
        self.assertEqual(self.shell.check(f"systemctl show --value -p ActiveState,SubState "
                                          f"{suite.UNIT}"), "inactive\ndead")
        self.assertEqual(self.shell.check("systemctl list-jobs --no-legend"), "")
        started = guest.clock_before(self.shell, f"systemctl start {guest.HOST_SIDE_UNIT}")
        self.recovered(started, "host side start after a stop")
