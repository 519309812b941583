"""The mailbox both ways: the host's writes reach a bus client, a root Set
reaches the device, and the system bus itself refuses the Set to anyone
else under the installed policy."""

import unittest

from bmc import guest, suite

SET = ("busctl set-property {bus} {path} {interface} Value y {value}")


def set_command(register, value):
    return SET.format(bus=guest.BUS_NAME, path=guest.mailbox(register),
                      interface=guest.MAILBOX_INTERFACE, value=value)


class MailboxTest(unittest.TestCase):
    def setUp(self):
        self.shell = suite.booted().shell

    def test_host_write_reaches_a_client_as_properties_changed(self):
        match = ("type='signal',interface='org.freedesktop.DBus.Properties',"
                 f"member='PropertiesChanged',path='{guest.mailbox(5)}'")
        with guest.SignalWatch(self.shell, match, "mailbox5") as watch:
            guest.simctl(self.shell, "mbox", "host-write", 5, 77)
            signals = watch.wait_for('"data":77')
        changed = [s["payload"]["data"] for s in signals]
        self.assertIn([guest.MAILBOX_INTERFACE, {"Value": {"type": "y", "data": 77}}, []],
                      changed)

    def test_root_set_reaches_the_device_register(self):
        self.shell.check(set_command(9, 42))
        self.assertEqual(guest.simctl(self.shell, "mbox", "get", 9), "42")
        self.assertEqual(guest.get_property(self.shell, guest.mailbox(9),
                                            guest.MAILBOX_INTERFACE, "Value"), "y 42")

    def test_set_by_another_user_is_denied_by_the_bus(self):
        before = guest.simctl(self.shell, "mbox", "get", 11)
        # sd-bus's debug log shows who answered: the bus, not the service.
        status, output = self.shell.run(
            "SYSTEMD_LOG_LEVEL=debug setpriv --reuid=nobody --regid=nogroup --clear-groups "
            + set_command(11, int(before) ^ 0xFF))
        self.assertNotEqual(status, 0, output)
        self.assertRegex(output, r"type=error sender=org\.freedesktop\.DBus .*"
                                 r"error-name=org\.freedesktop\.DBus\.Error\.AccessDenied")
        self.assertEqual(guest.simctl(self.shell, "mbox", "get", 11), before)
