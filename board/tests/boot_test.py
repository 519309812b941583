import unittest

from bmc import suite

UNIT = suite.UNIT

# With the board's host side up before it, every manager starts: the
# handshake register and the sixteen mailbox registers; platform_state
# waits for the host's power.
PUBLISHED = (["/", "/xyz", "/xyz/openbmc_project", "/xyz/openbmc_project/misc",
              "/xyz/openbmc_project/misc/bios_update_handshake",
              "/xyz/openbmc_project/misc/mailbox"]
             + [f"/xyz/openbmc_project/misc/mailbox/{r}" for r in range(16)])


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

    def test_every_manager_publishes_and_none_failed_to_start(self):
        tree = self.shell.check(f"busctl tree --list {suite.BUS_NAME}")
        self.assertEqual(sorted(tree.splitlines()), sorted(PUBLISHED))
        main_pid = self.shell.check(f"systemctl show -P MainPID {UNIT}")
        errors = self.shell.check(f"journalctl -q -o cat --no-pager -p err _PID={main_pid}")
        self.assertEqual(errors, "")
