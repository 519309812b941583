"""The service under a user of its own: who its process is, and that the
devices and register attributes it opens carry exactly what the installed
udev rules and tmpfiles.d entries give them."""

import re
import shlex
import unittest

from bmc import guest, suite

USER = "velkorn"
RULES = "/lib/udev/rules.d/60-velkorn.rules"
TMPFILES = "/usr/lib/tmpfiles.d/velkorn.conf"
REGISTERS = "/sys/devices/platform/ahb/ahb:apb/1e789000.lpc/1e789000.lpc:regs"
# The nodes as udev names them: what a rule's KERNEL== matches.
NODES = {"espi-pltrstn": "/dev/espi-pltrstn", "aspeed-mbox": "/dev/aspeed-mbox",
         "gpiochip*": "/dev/gpiochip[0-9]*"}


def rule_access(rules, kernel):
    """(group, octal mode) that the rule for KERNEL gives its node."""
    for line in rules.splitlines():
        if f'KERNEL=="{kernel}"' in line:
            group = re.search(r'GROUP="([^"]+)"', line).group(1)
            mode = re.search(r'MODE="0?([0-7]+)"', line).group(1)
            return group, mode
    raise AssertionError(f"no rule for {kernel} in {RULES}:\n{rules}")


class AccessTest(unittest.TestCase):
    def setUp(self):
        self.shell = suite.booted().shell

    def ids(self, selector):
        """The four ids (real, effective, saved, file system) that the
        service's /proc status lists on the line SELECTOR ("Uid", "Gid")."""
        pid = guest.main_pid(self.shell, suite.UNIT)
        line = self.shell.check(f"grep '^{selector}:' /proc/{pid}/status")
        return line.split()[1:]

    def test_process_runs_as_its_own_user_with_no_capabilities(self):
        uid, gid = self.shell.check(f"id -u {USER}; id -g {USER}").splitlines()
        self.assertNotEqual(uid, "0")
        self.assertNotEqual(gid, "0")
        self.assertEqual(self.ids("Uid"), [uid] * 4)
        self.assertEqual(self.ids("Gid"), [gid] * 4)
        pid = guest.main_pid(self.shell, suite.UNIT)
        caps = dict(line.split(":\t") for line in self.shell.check(
            f"grep '^Cap' /proc/{pid}/status").splitlines())
        self.assertEqual(set(caps.values()), {"0000000000000000"}, caps)

    def test_device_nodes_have_what_the_installed_udev_rules_give_them(self):
        rules = self.shell.check(f"cat {RULES}")
        for kernel, path in NODES.items():
            with self.subTest(kernel):
                group, mode = rule_access(rules, kernel)
                listed = self.shell.check(f"stat -c '%n %a %G' {path}").splitlines()
                self.assertTrue(listed, path)
                for node in listed:
                    self.assertEqual(node.split()[1:], [mode, group], node)

    def test_register_attributes_have_what_the_installed_tmpfiles_entries_give_them(self):
        entries = [line.split() for line in self.shell.check(f"cat {TMPFILES}").splitlines()
                   if line.startswith("z ")]
        self.assertEqual(sorted(e[1].rsplit("/", 1)[1] for e in entries),
                         ["sio29_status", "sio_status"])
        for _, path, mode, user, group, _ in entries:
            with self.subTest(path):
                self.assertTrue(path.startswith(REGISTERS + "/"), path)
                self.assertEqual(self.shell.check(f"stat -c '%a %U %G' {shlex.quote(path)}"),
                                 f"{mode.lstrip('0')} {user} {group}")

    def test_others_may_not_write_what_the_service_writes(self):
        for path in ("/dev/aspeed-mbox", f"{REGISTERS}/sio_status"):
            with self.subTest(path):
                status, output = self.shell.run(
                    "setpriv --reuid=nobody --regid=nogroup --clear-groups "
                    f"sh -c 'echo 1 > {path}'")
                self.assertNotEqual(status, 0, output)
                self.assertIn("Permission denied", output)
