import unittest

from bmc import suite

UNIT = suite.UNIT

# Without the devices the upstream kernel lacks, every manager fails at
# start: the service serves its root object and nothing else.
ROOT_ONLY = ["/", "/xyz", "/xyz/openbmc_project", "/xyz/openbmc_project/misc"]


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

    def test_without_the_platform_devices_only_the_root_is_served(self):
        tree = self.shell.check(f"busctl tree --list {suite.BUS_NAME}")
        self.assertEqual(tree.splitlines(), ROOT_ONLY)
        interfaces = self.shell.check(
            f"busctl introspect --list {suite.BUS_NAME} /xyz/openbmc_project/misc "
            "| awk '$2 == \"interface\" { print $1 }'")
        self.assertEqual(interfaces.splitlines(),
                         ["org.freedesktop.DBus.Introspectable",
                          "org.freedesktop.DBus.ObjectManager",
                          "org.freedesktop.DBus.Peer",
                          "org.freedesktop.DBus.Properties",
                          "xyz.openbmc_project.Velkorn"])
