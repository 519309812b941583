import json
import shlex
import unittest

from bmc import guest, suite

UNIT = suite.UNIT


class BootTest(unittest.TestCase):
    def setUp(self):
        self.shell = suite.booted().shell

    def test_boot_leaves_no_failed_unit(self):
        status, state = self.shell.run("systemctl is-system-running")
        self.assertEqual((status, state), (0, "running"),
                         self.shell.check("systemctl --failed --no-legend"))

    def test_unit_is_active_and_its_process_owns_the_name(self):
        state = self.shell.check(f"systemctl show -p ActiveState,SubState,NRestarts,MainPID {UNIT}")
        fields = dict(line.split("=", 1) for line in state.splitlines())
        self.assertEqual(fields["ActiveState"], "active", state)
        self.assertEqual(fields["SubState"], "running", state)
        self.assertEqual(fields["NRestarts"], "0", state)
        owner = self.shell.check(
            "busctl call org.freedesktop.DBus /org/freedesktop/DBus org.freedesktop.DBus "
            f"GetConnectionUnixProcessID s {suite.BUS_NAME}")
        self.assertEqual(owner, f"u {fields['MainPID']}")
        active = self.shell.check(f"systemctl show -P ActiveEnterTimestampMonotonic {UNIT}")
        suite.board().times["unit active, guest clock"] = int(active) / 1e6
        # From systemd's "Starting" of the unit (its sandbox set up, the
        # libraries loaded) to the service's first record.
        starting = self.shell.check(f"systemctl show -P InactiveExitTimestampMonotonic {UNIT}")
        first = json.loads(self.shell.check(
            f"journalctl -o json --output-fields=MESSAGE --no-pager _PID={fields['MainPID']} "
            "| head -n1"))
        suite.board().times["unit's start to its first record, guest clock"] = (
            int(first["__MONOTONIC_TIMESTAMP"]) - int(starting)) / 1e6

    def test_every_manager_publishes_and_none_failed_to_start(self):
        # With the board's host side up before it, every manager starts;
        # platform_state once the service has the eSPI device's sample ('U':
        # the host has not driven the wire yet) and the SIO register's first
        # poll, a second after its start.
        published = guest.OBJECTS + [guest.PLATFORM_STATE]
        guest.wait_until(self.shell, guest.serving_condition(published), "every object published")
        tree = self.shell.check(f"busctl tree --list {suite.BUS_NAME}")
        self.assertEqual(sorted(tree.splitlines()), sorted(published))
        main_pid = self.shell.check(f"systemctl show -P MainPID {UNIT}")
        errors = self.shell.check(f"journalctl -q -o cat --no-pager -p err _PID={main_pid}")
        self.assertEqual(errors, "")
        self.assertEqual(self.shell.check(f"systemctl show -P StatusText {UNIT}"),
                         "running with platform state, mailbox, handshake")

    def test_unit_waits_for_the_devices_of_the_boards_list(self):
        # The board's own devices.conf takes the place of the package's.
        # systemctl quotes a name with a backslash in it.
        wants = shlex.split(self.shell.check(f"systemctl show -P Wants {UNIT}"))
        after = shlex.split(self.shell.check(f"systemctl show -P After {UNIT}"))
        for device in (r"dev-espi\x2dpltrstn.device", "dev-gpiochip0.device"):
            with self.subTest(device):
                self.assertIn(device, wants)
                self.assertIn(device, after)
                self.assertEqual(self.shell.check(f"systemctl is-active {shlex.quote(device)}"), "active")
        self.assertFalse([unit for unit in wants if "mbox" in unit or "lpc" in unit], wants)
