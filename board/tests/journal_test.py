import json
import unittest

from bmc import suite

LPC_REGISTERS = "/sys/devices/platform/ahb/ahb:apb/1e789000.lpc/1e789000.lpc:regs/"

# Without the devices the upstream kernel lacks, each manager fails at
# start, in the order the service builds them.
START_FAILURES = [
    "Couldn't open eSPI dev",
    "Couldn't open mailbox dev",
    "Error opening" + LPC_REGISTERS + "sio29_status",
]


def own_fields(record):
    """The fields the service's records carry besides SYSLOG_IDENTIFIER,
    which it adds to every record as libsystemd does; journald's own start
    with "_"."""
    return {name for name in record
            if not name.startswith("_") and name != "SYSLOG_IDENTIFIER"}


class JournalTest(unittest.TestCase):
    def test_start_failures_read_back_with_their_fields(self):
        shell = suite.booted().shell
        main_pid = shell.check(f"systemctl show -P MainPID {suite.UNIT}")
        output = shell.check(f"journalctl -o json --no-pager _SYSTEMD_UNIT={suite.UNIT} "
                             f"_PID={main_pid} PRIORITY=3")
        records = [json.loads(line) for line in output.splitlines()]
        self.assertEqual([r["MESSAGE"] for r in records], START_FAILURES, output)
        for record in records:
            with self.subTest(record["MESSAGE"]):
                self.assertEqual(own_fields(record),
                                 {"MESSAGE", "PRIORITY", "TRANSACTION_ID",
                                  "CODE_FILE", "CODE_LINE", "CODE_FUNC"})
                self.assertRegex(record["TRANSACTION_ID"], r"^\d+$")
                self.assertTrue(record["CODE_FILE"].endswith("src/velkorn.cpp"), record)
                self.assertEqual(record["SYSLOG_IDENTIFIER"], "velkorn")
