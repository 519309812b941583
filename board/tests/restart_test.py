import unittest

from bmc import guest, suite


class RestartTest(unittest.TestCase):
    def test_crash_is_restarted_by_systemd_and_publishes_again(self):
        shell = suite.booted().shell
        before = shell.check(f"systemctl show -P MainPID {suite.UNIT}")
        shell.check(f"systemctl kill -s SEGV {suite.UNIT}")
        # Restart=always, after RestartSec; Type=dbus: active once it owns
        # its name again.
        guest.wait_until(shell, f"[ \"$(systemctl show -P NRestarts {suite.UNIT})\" = 1 ] && "
                         f"systemctl is-active -q {suite.UNIT}", "the service restarted")
        after = shell.check(f"systemctl show -P MainPID {suite.UNIT}")
        self.assertNotEqual(after, before)
        crash = shell.check(f"journalctl -q -o cat --no-pager -u {suite.UNIT} "
                            "| grep -m1 'Main process exited'")
        self.assertIn("status=11/SEGV", crash)
        for path in (guest.mailbox(15), f"{guest.MISC}/bios_update_handshake"):
            guest.wait_until(shell, f"busctl introspect {guest.BUS_NAME} {path} >/dev/null 2>&1",
                             f"{path} published again")
