import json
import unittest

from bmc import guest, suite


def own_fields(record):
    """The fields the service's records carry besides SYSLOG_IDENTIFIER,
    which it adds to every record as libsystemd does; journald's own start
    with "_"."""
    return {name for name in record
            if not name.startswith("_") and name != "SYSLOG_IDENTIFIER"}


class JournalTest(unittest.TestCase):
    def test_mailbox_write_record_reads_back_with_its_fields(self):
        shell = suite.booted().shell
        shell.check(f"busctl set-property {guest.BUS_NAME} {guest.mailbox(12)} "
                    f"{guest.MAILBOX_INTERFACE} Value y 171")
        main_pid = shell.check(f"systemctl show -P MainPID {suite.UNIT}")
        output = shell.check(f"journalctl -o json --no-pager _SYSTEMD_UNIT={suite.UNIT} "
                             f"_PID={main_pid} REGISTER=12 \"MESSAGE=Write to Mailbox success\"")
        records = [json.loads(line) for line in output.splitlines()]
        self.assertEqual(len(records), 1, output)
        record = records[0]
        self.assertEqual(own_fields(record),
                         {"MESSAGE", "PRIORITY", "TRANSACTION_ID", "REGISTER", "VALUE",
                          "CODE_FILE", "CODE_LINE", "CODE_FUNC"})
        self.assertEqual(record["MESSAGE"], "Write to Mailbox success")
        self.assertEqual(record["PRIORITY"], "6")
        self.assertEqual(record["VALUE"], "0xAB")
        self.assertRegex(record["TRANSACTION_ID"], r"^\d+$")
        self.assertTrue(record["CODE_FILE"].endswith("src/mailbox-mgr.cpp"), record)
        self.assertEqual(record["SYSLOG_IDENTIFIER"], "velkorn")
