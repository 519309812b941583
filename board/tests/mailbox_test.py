"""The mailbox both ways: the host's writes reach a bus client, a root Set
reaches the device, and the system bus itself refuses the Set to anyone
else under the installed policy, the service's own user included; let
through by a looser policy, the service's own user is refused by the
service."""

import re
import unittest

from bmc import guest, suite

SET = ("busctl set-property {bus} {path} {interface} Value y {value}")
# As sd-bus's debug log shows a refusal: who sent it, and its error.
REFUSAL = (r"type=error sender={sender} .*"
           r"error-name=org\.freedesktop\.DBus\.Error\.AccessDenied")
SERVICE_USER = "velkorn"
# A test's own policy, the installed one's opposite for the service's user.
LOOSE_POLICY = "/etc/dbus-1/system.d/zz-velkorn-test-set.conf"
LOOSE_POLICY_TEXT = f"""<busconfig>
  <policy user="{SERVICE_USER}">
    <allow send_destination="{guest.BUS_NAME}"
           send_interface="org.freedesktop.DBus.Properties" send_member="Set"/>
  </policy>
</busconfig>
"""
RELOAD = ("busctl call org.freedesktop.DBus /org/freedesktop/DBus org.freedesktop.DBus "
          "ReloadConfig")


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

    def set_as(self, user, group, register):
        """A Set of REGISTER to another value, sent as USER with sd-bus's
        debug log; returns the output, once the Set failed and the register
        kept its value."""
        before = guest.simctl(self.shell, "mbox", "get", register)
        status, output = self.shell.run(
            f"SYSTEMD_LOG_LEVEL=debug setpriv --reuid={user} --regid={group} --clear-groups "
            + set_command(register, int(before) ^ 0xFF))
        self.assertNotEqual(status, 0, output)
        self.assertEqual(guest.simctl(self.shell, "mbox", "get", register), before)
        return output

    def test_set_by_another_user_is_denied_by_the_bus(self):
        self.assertRegex(self.set_as("nobody", "nogroup", 11),
                         REFUSAL.format(sender=r"org\.freedesktop\.DBus"))

    def test_set_by_the_services_own_user_is_denied_by_the_bus(self):
        self.assertRegex(self.set_as(SERVICE_USER, SERVICE_USER, 12),
                         REFUSAL.format(sender=r"org\.freedesktop\.DBus"))

    def test_set_by_the_services_own_user_let_through_by_the_bus_is_refused_by_the_service(self):
        self.shell.check(f"cat > {LOOSE_POLICY} <<'EOF'\n{LOOSE_POLICY_TEXT}EOF\n{RELOAD}")
        self.addCleanup(self.shell.check, f"rm -f {LOOSE_POLICY}; {RELOAD}")
        owner = self.shell.check(
            "busctl call org.freedesktop.DBus /org/freedesktop/DBus org.freedesktop.DBus "
            f"GetNameOwner s {guest.BUS_NAME}").split()[1].strip('"')
        output = self.set_as(SERVICE_USER, SERVICE_USER, 13)
        self.assertRegex(output, REFUSAL.format(sender=re.escape(owner)))
        self.assertIn(f"Access to {guest.MAILBOX_INTERFACE}.Value() not permitted.", output)
