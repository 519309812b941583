import json
import shlex
import unittest

from bmc import gpio_lines, guest, suite

DIMM_WIRE = "VW_DIMM_I3C_SWITCH"
# With the host on and the DIMM wire low the service polls the wire and
# writes this debug record once a second.
POLL_RECORD = "VWGPIO dimmI3cSwitch pin is not set"
# A poll re-arms one interval after the read before it, so two records are
# never closer than one interval (1 s), and a lost record leaves a gap of
# at least two between its neighbours. Up to this a gap is a poll that was
# only late, on a busy emulator.
LONGEST_GAP = 1.9
# Seconds of polls looked at on either side of journald's restarts.
MARGIN = 2
# journald is away for about a third of a poll interval at each restart:
# restarted a few times in a row, it is away across one at least.
RESTARTS = 3


def own_fields(record):
    """The fields the service's records carry besides SYSLOG_IDENTIFIER,
    which it adds to every record as libsystemd does; journald's own start
    with "_"."""
    return {name for name in record
            if not name.startswith("_") and name != "SYSLOG_IDENTIFIER"}


def poll_records(shell, pid, since):
    """(when the service sent it, its transport) of each of its poll records
    that journald took since SINCE (the guest's clock), in order. The kernel
    stamps a datagram as it is queued on journald's socket
    (_SOURCE_REALTIME_TIMESTAMP): the send, also while journald is away,
    whereas journald's own time is when it got round to reading it. A record
    that went to standard error instead ("stdout") has no such stamp, and its
    message goes on with its fields: it counts from when journald read the
    stream."""
    output = shell.check(f"journalctl -o json --no-pager _PID={pid} --since=@{since:.6f} "
                         "--output-fields=MESSAGE,_SOURCE_REALTIME_TIMESTAMP,_TRANSPORT")
    sent = []
    for line in output.splitlines():
        record = json.loads(line)
        if str(record.get("MESSAGE", "")).startswith(POLL_RECORD):
            stamp = record.get("_SOURCE_REALTIME_TIMESTAMP", record["__REALTIME_TIMESTAMP"])
            sent.append((int(stamp) / 1e6, record["_TRANSPORT"]))
    return sorted(sent)


def polled_condition(pid, seconds):
    """A shell condition: journald took a poll record of PID a second for
    the last SECONDS seconds at least."""
    return (f"[ $(journalctl -q -o cat --no-pager _PID={pid} --since=-{seconds + 2}s "
            f"MESSAGE={shlex.quote(POLL_RECORD)} | wc -l) -ge {seconds + 1} ]")


def sent_after_condition(pid, moment):
    """A shell condition: journald took a poll record of PID that the
    service sent at MOMENT (the guest's clock) or later."""
    return (f"journalctl -o export --no-pager _PID={pid} MESSAGE={shlex.quote(POLL_RECORD)} "
            f"--since=@{moment:.6f} --output-fields=_SOURCE_REALTIME_TIMESTAMP "
            f"| awk -F= -v moment={int(moment * 1e6)} "
            "'$1 == \"_SOURCE_REALTIME_TIMESTAMP\" && $2 >= moment { found = 1 } "
            "END { exit !found }'")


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

    def test_journald_restarted_loses_no_record_of_a_poll_every_second(self):
        board = suite.booted()
        shell = board.shell
        guest.power_on_host(shell)
        board.qmp.set_pin(gpio_lines.lines()[DIMM_WIRE], 0)
        pid = guest.main_pid(shell, suite.UNIT)
        guest.wait_until(shell, polled_condition(pid, MARGIN), "the DIMM wire polled every second")

        stopped, started = (float(t) for t in shell.check(
            f"date +%s.%N; for i in $(seq {RESTARTS}); do systemctl restart systemd-journald; "
            "done; date +%s.%N").split())
        begin, end = stopped - MARGIN, started + MARGIN
        # Datagrams from one sender are read in the order sent: once one
        # sent after `end` is in, every earlier one is in, or lost.
        guest.wait_until(shell, sent_after_condition(pid, end), "polls recorded after the restarts")
        self.assertEqual(guest.main_pid(shell, suite.UNIT), pid)

        records = [r for r in poll_records(shell, pid, begin - MARGIN) if begin <= r[0] <= end]
        window = [sent for sent, _ in records]
        bounds = [begin] + window + [end]
        longest = max(later - earlier for earlier, later in zip(bounds, bounds[1:]))
        while_away = sum(stopped <= t <= started for t in window)
        streamed = sum(transport == "stdout" for _, transport in records)
        print(f"\njournald restarted {RESTARTS} times in {started - stopped:.2f} s; "
              f"{len(window)} poll records over {end - begin:.1f} s, {while_away} sent during "
              f"the restarts, {streamed} through standard error; longest gap {longest:.2f} s")
        self.assertLessEqual(longest, LONGEST_GAP,
                             [f"{t - stopped:+.2f}" for t in window])
