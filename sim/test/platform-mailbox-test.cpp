/*
 * Checks the mailbox device at /dev/aspeed-mbox from both sides: platform.ctl plays the host and
 * inspects the registers, while the device probe opens the node inside the platform and performs
 * reads, writes, polls and requests. A host write or signal queues a snapshot of the registers,
 * and a read takes one from the queue. Expected output is built by readLine, registersWith and
 * dumpOf, and event lines confirm what the device did and in which order. Tests that fill the
 * queue before the probe runs mostly use quietPlatform, because an ordinary open replaces the
 * queue's contents.
 */
#include "platform.hpp"
#include "probe-lines.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <future>

namespace sim
{
namespace
{

using namespace std::chrono_literals;
using testing::ElementsAre;
using testing::HasSubstr;

// The register count when a test sets no mailboxSize; registersWith builds its lists to this
// length.
constexpr std::size_t defaultSize = 16;

// The service stays off because the device admits one opener at a time: a running service would
// leave the probe with EBUSY.
PlatformOptions idlePlatform()
{
    return {.startService = false};
}

// An open leaves the snapshot queue as the host made it: the first
// snapshot waits for the host.
PlatformOptions quietPlatform()
{
    // Allows a test to queue snapshots first and count them afterwards through the probe, whose
    // open would otherwise replace them with a single one of the current values.
    return {.startService = false, .mailboxQuietOpen = true};
}

// Runs device-probe on the mailbox inside the platform, opened as the
// service opens it; one line per step.
std::vector<std::string> probe(Platform& platform,
                               const std::vector<std::string>& steps)
{
    // With nonblock an empty queue shows up as "read EAGAIN" instead of hanging the test. A call
    // is one run of the probe with its own open, so consecutive calls also pass through a close
    // and a new open.
    std::vector<std::string> argv = {DEVICE_PROBE_PATH, "/dev/aspeed-mbox",
                                     "rdwr,nonblock,sync"};
    argv.insert(argv.end(), steps.begin(), steps.end());
    return probeLines(platform, argv);
}

// What the probe prints for a read that delivered `bytes`.
std::string readLine(const std::vector<int>& bytes)
{
    // The count comes first, then the values in decimal: {1, 0, 0, 171} becomes "read 4 1 0 0
    // 171".
    std::string line = "read " + std::to_string(bytes.size());
    for (int byte : bytes)
    {
        line += " " + std::to_string(byte);
    }
    return line;
}

// The default mailbox with `changes` (register, value) applied.
std::vector<int>
registersWith(const std::vector<std::pair<size_t, int>>& changes)
{
    std::vector<int> bytes(defaultSize, 0);
    for (auto [reg, value] : changes)
    {
        // at() throws for a register of 16 or more, so a mistyped expectation fails at once
        // instead of writing past the list.
        bytes.at(reg) = value;
    }
    return bytes;
}

// What 'mbox dump' prints for `bytes`.
std::string dumpOf(const std::vector<int>& bytes)
{
    std::string out;
    for (size_t reg = 0; reg < bytes.size(); ++reg)
    {
        out += std::to_string(reg) + " " + std::to_string(bytes[reg]) + "\n";
    }
    return out;
}

// Whole-line match, as the events carry numbers: "mbox-read 16" must not be met by a line that
// only starts that way. The result is an event index usable as `from` in the next wait.
size_t waitFor(Platform& platform, const std::string& event, size_t from = 0)
{
    return platform.waitEvent(
        [&](std::string_view line) { return line == event; }, 5s, from);
}

class MailboxSizeTest : public testing::TestWithParam<std::size_t>
{
};

TEST_P(MailboxSizeTest, SizeRequestAnswersTheConfiguredCount)
{
    Platform platform({.startService = false, .mailboxSize = GetParam()});
    auto count = std::to_string(GetParam());
    // The count is asked for twice, by the device request and by the control command, and both
    // must agree with the configured one.
    EXPECT_THAT(probe(platform, {"size"}), ElementsAre("size " + count));
    EXPECT_EQ(platform.ctl({"mbox", "size"}), count + "\n");
}

// 0 covers a mailbox without registers, which still has to answer the request; 1 and 100 lie on
// either side of the default.
INSTANTIATE_TEST_SUITE_P(Counts, MailboxSizeTest,
                         testing::Values(1, 16, 100, 0),
                         [](const auto& info)
                         { return "Registers" + std::to_string(info.param); });

// Reads and other requests go on as before while the size request fails.
TEST(MailboxDeviceTest, RefusedSizeRequestFailsWithEioUntilOff)
{
    Platform platform(idlePlatform());
    // Taken before the command, so only events logged from here on can satisfy the waits below.
    auto from = platform.events().size();
    platform.ctl({"mbox", "fault", "size-request", "on"});
    // The unknown request keeps its own ENOTTY and the read still delivers 16 zeros between two
    // refused size requests, so the fault touches nothing else and lasts beyond one use.
    EXPECT_THAT(
        probe(platform, {"size", "ioctl", "8004A301", "read", "16", "size"}),
        ElementsAre("size EIO", "ioctl ENOTTY", readLine(registersWith({})),
                    "size EIO"));
    auto armed = waitFor(platform, "mbox-fault size-request on", from);
    waitFor(platform, "mbox-size-refused", armed);

    platform.ctl({"mbox", "fault", "size-request", "off"});
    waitFor(platform, "mbox-fault size-request off", armed);
    EXPECT_THAT(probe(platform, {"size"}), ElementsAre("size 16"));
}

TEST(MailboxDeviceTest, SizeRequestRefusedBeforeStartFailsTheServicesFirst)
{
    Platform platform(idlePlatform());
    // Set before startService so that the service's own first size request meets the fault; no
    // probe runs in this test.
    platform.ctl({"mbox", "fault", "size-request", "on"});
    platform.startService();
    auto opened = waitFor(platform, "mbox-open");
    waitFor(platform, "mbox-size-refused", opened);
}

TEST(MailboxDeviceTest, OtherRequestsAreNotTty)
{
    Platform platform(idlePlatform());
    // The next number, the write direction and a wrong size of the request.
    EXPECT_THAT(
        probe(platform, {"ioctl", "8004A301", "ioctl", "4004A300", "ioctl",
                         "8008A300", "size"}),
        ElementsAre("ioctl ENOTTY", "ioctl ENOTTY", "ioctl ENOTTY", "size 16"));
}

// `quiet` selects the open mode, and `lines` is the probe's whole output for poll, read, read.
struct OpenCase
{
    const char* name;
    bool quiet;
    std::vector<std::string> lines;
};

class MailboxOpenTest : public testing::TestWithParam<OpenCase>
{
};

TEST_P(MailboxOpenTest, FirstReadAfterOpenFollowsTheOpenMode)
{
    Platform platform(
        {.startService = false, .mailboxQuietOpen = GetParam().quiet});
    // The poll shows whether a snapshot is ready before anything is consumed. The second read
    // shows that an ordinary open loads one snapshot and no more.
    EXPECT_EQ(probe(platform, {"poll", "read", "16", "read", "16"}),
              GetParam().lines);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, MailboxOpenTest,
    testing::Values(OpenCase{"CurrentValuesLoadedByDefault",
                             false,
                             {"poll in", readLine(registersWith({})),
                              "read EAGAIN"}},
                    OpenCase{"QuietOpenWaitsForTheHost",
                             true,
                             {"poll none", "read EAGAIN", "read EAGAIN"}}),
    [](const auto& info) { return info.param.name; });

// `size` is text because it is passed on as a probe argument. `delivered` may be shorter than the
// size asked for: a read of 64 gets the 16 registers there are.
struct ReadSizeCase
{
    const char* name;
    std::string size;
    std::vector<int> delivered;
};

class MailboxReadTest : public testing::TestWithParam<ReadSizeCase>
{
};

TEST_P(MailboxReadTest, HostWriteMakesOneSnapshotFromRegisterZero)
{
    Platform platform(quietPlatform());
    auto from = platform.events().size();
    platform.ctl({"mbox", "host-write-many", "0=1", "3=171", "15=255"});
    // The event for the last assignment in the command, so the earlier ones have been handled as
    // well.
    waitFor(platform, "mbox-host-write 15 255", from);

    // Three registers change but only one snapshot is queued. A read of 4 bytes uses it up too:
    // the other 12 are not kept for the second read, which gets EAGAIN.
    EXPECT_THAT(probe(platform, {"poll", "read", GetParam().size, "poll",
                                 "read", GetParam().size}),
                ElementsAre("poll in", readLine(GetParam().delivered),
                            "poll none", "read EAGAIN"));
    // The event reports the bytes delivered, not the bytes requested: the read of 64 logs
    // "mbox-read 16".
    waitFor(platform,
            "mbox-read " + std::to_string(GetParam().delivered.size()), from);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, MailboxReadTest,
    testing::Values(ReadSizeCase{"AllRegisters", "16",
                                 registersWith({{0, 1}, {3, 171}, {15, 255}})},
                    ReadSizeCase{"MoreThanAll", "64",
                                 registersWith({{0, 1}, {3, 171}, {15, 255}})},
                    ReadSizeCase{"FirstFour", "4", {1, 0, 0, 171}}),
    [](const auto& info) { return info.param.name; });

TEST(MailboxDeviceTest, SeparateHostWritesQueueASnapshotEach)
{
    Platform platform(quietPlatform());
    platform.ctl({"mbox", "host-write", "2", "9"});
    platform.ctl({"mbox", "host-write", "7", "10"});
    // The first snapshot still shows register 7 as 0 although it was 10 by the time of the read. A
    // snapshot holds the values at the moment it was queued.
    EXPECT_THAT(probe(platform, {"read", "16", "read", "16", "read", "16"}),
                ElementsAre(readLine(registersWith({{2, 9}})),
                            readLine(registersWith({{2, 9}, {7, 10}})),
                            "read EAGAIN"));
    EXPECT_EQ(platform.ctl({"mbox", "get", "7"}), "10\n");
}

TEST(MailboxDeviceTest, FifthSnapshotDropsTheOldest)
{
    Platform platform(quietPlatform());
    // The queue holds four snapshots. The fifth write pushes out the one with value 1, so the
    // reads give 2, 3, 4 and 5, then EAGAIN.
    for (int value = 1; value <= 5; ++value)
    {
        platform.ctl({"mbox", "host-write", "0", std::to_string(value)});
    }
    waitFor(platform, "mbox-snapshot-dropped");
    EXPECT_THAT(probe(platform, {"read", "16", "read", "16", "read", "16",
                                 "read", "16", "read", "16"}),
                ElementsAre(readLine(registersWith({{0, 2}})),
                            readLine(registersWith({{0, 3}})),
                            readLine(registersWith({{0, 4}})),
                            readLine(registersWith({{0, 5}})), "read EAGAIN"));
    auto events = platform.events();
    // waitFor proves at least one drop; the count rules out a second.
    EXPECT_EQ(std::count(events.begin(), events.end(), "mbox-snapshot-dropped"),
              1);
}

// The driver loads its queue at open: what the host queued while nobody had
// the device open is older than the values loaded.
TEST(MailboxDeviceTest, OpenLoadsTheCurrentValuesInPlaceOfWhatWasQueued)
{
    Platform platform(idlePlatform());
    // These two writes would give two reads on a quiet platform; here the open leaves one, with
    // both values in it.
    platform.ctl({"mbox", "host-write", "0", "1"});
    platform.ctl({"mbox", "host-write", "1", "2"});
    EXPECT_THAT(
        probe(platform, {"read", "16", "read", "16"}),
        ElementsAre(readLine(registersWith({{0, 1}, {1, 2}})), "read EAGAIN"));
}

// Opened without O_NONBLOCK, a read of an empty queue waits for the host.
TEST(MailboxDeviceTest, BlockingReadWaitsForTheNextSnapshot)
{
    // Declared before the platform and so destroyed after it. The destructor of a std::async
    // future waits for its task, so if a wait below throws, the platform is torn down before
    // anything waits for a probe blocked in its read.
    std::future<std::vector<std::string>> steps;
    Platform platform(idlePlatform());
    steps =
        std::async(std::launch::async,
                   [&]
                   {
                       return probeLines(
                           platform, {DEVICE_PROBE_PATH, "/dev/aspeed-mbox",
                                      "rdwr,sync", "read", "16", "read", "16"});
                   });
    // The host may write only once the probe is blocked in its second read. A write before the
    // open would be merged into the initial snapshot, and the first read would no longer give
    // zeros.
    waitFor(platform, "mbox-read-wait");
    platform.ctl({"mbox", "host-write", "3", "33"});
    EXPECT_THAT(steps.get(), ElementsAre(readLine(registersWith({})),
                                         readLine(registersWith({{3, 33}}))));
}

// The second read starts at file position 16 and still gets register 0.
TEST(MailboxDeviceTest, PollWakesOnAHostWriteAndTheNextReadStartsAtZero)
{
    Platform platform(idlePlatform());
    auto from = platform.events().size();
    auto steps = std::async(
        std::launch::async,
        [&] {
            return probe(platform, {"read", "16", "wait", "read", "16"});
        });
    // Makes sure that the probe is already waiting in poll, so the host write has to wake it and
    // is not simply found in the queue.
    waitFor(platform, "mbox-poll-wait", from);
    platform.ctl({"mbox", "host-write", "0", "7"});
    EXPECT_THAT(steps.get(), ElementsAre(readLine(registersWith({})), "wait in",
                                         readLine(registersWith({{0, 7}}))));
}

TEST(MailboxDeviceTest, SignalWithoutChangeQueuesTheSameSnapshotAgain)
{
    Platform platform(quietPlatform());
    platform.ctl({"mbox", "host-write", "4", "44"});
    platform.ctl({"mbox", "signal"});
    auto snapshot = readLine(registersWith({{4, 44}}));
    // Two equal snapshots come out, so the device queues by signal and does not compare values
    // with the previous snapshot.
    EXPECT_THAT(probe(platform, {"read", "16", "read", "16", "read", "16"}),
                ElementsAre(snapshot, snapshot, "read EAGAIN"));
    // The queue is empty by now, and a signal without any new value still makes the device
    // readable.
    platform.ctl({"mbox", "signal"});
    EXPECT_THAT(probe(platform, {"read", "16"}), ElementsAre(snapshot));
}

TEST(MailboxDeviceTest, SecondOpenIsBusyUntilTheFirstCloses)
{
    Platform platform(idlePlatform());
    // The probe holds the device from its start, so a further open is refused. Reopening succeeds,
    // and the device is busy again afterwards.
    EXPECT_THAT(probe(platform, {"open", "reopen", "open"}),
                ElementsAre("open EBUSY", "reopen ok", "open EBUSY"));
    waitFor(platform, "mbox-open-busy");
    // A new probe can open the device, so the previous one's exit has released it.
    EXPECT_THAT(probe(platform, {"size"}), ElementsAre("size 16"));
}

// `reg` is the position the probe writes 171 to, and `result` is the line it prints for that
// write.
struct WriteCase
{
    const char* name;
    std::string reg;
    std::string result;
    std::string recorded; // 'mbox writes' afterwards
    std::string event;
};

class MailboxWriteTest : public testing::TestWithParam<WriteCase>
{
};

TEST_P(MailboxWriteTest, PositionalWriteStoresOnlyWithinTheCount)
{
    const auto& c = GetParam();
    Platform platform(quietPlatform());
    auto from = platform.events().size();
    // On a quiet platform the queue starts empty, so "poll none" and EAGAIN show that a write from
    // this side queues no snapshot for its own reader.
    EXPECT_THAT(probe(platform, {"pwrite", c.reg, "171", "poll", "read", "16"}),
                ElementsAre(c.result, "poll none", "read EAGAIN"));
    waitFor(platform, c.event, from);
    EXPECT_EQ(platform.ctl({"mbox", "writes"}), c.recorded);
}

// With 16 registers, 15 is the last valid position and 16 the first invalid one. A write refused
// as out of range leaves no entry in 'mbox writes', hence the empty text.
INSTANTIATE_TEST_SUITE_P(
    Registers, MailboxWriteTest,
    testing::Values(
        WriteCase{"First", "0", "pwrite 1", "0 171\n", "mbox-write 0 171"},
        WriteCase{"Last", "15", "pwrite 1", "15 171\n", "mbox-write 15 171"},
        WriteCase{"JustBeyond", "16", "pwrite EINVAL", "",
                  "mbox-write-invalid 16 1"},
        WriteCase{"FarBeyond", "4096", "pwrite EINVAL", "",
                  "mbox-write-invalid 4096 1"}),
    [](const auto& info) { return info.param.name; });

TEST(MailboxDeviceTest, WrittenBytesShowInDumpAndInTheNextSnapshot)
{
    Platform platform(quietPlatform());
    EXPECT_THAT(probe(platform, {"pwrite", "3", "171", "pwrite", "3", "5",
                                 "pwrite", "9", "1"}),
                ElementsAre("pwrite 1", "pwrite 1", "pwrite 1"));
    // The list of writes keeps both values sent to register 3 in order, while the register itself
    // holds only the later one, 5.
    EXPECT_EQ(platform.ctl({"mbox", "writes"}), "3 171\n3 5\n9 1\n");
    EXPECT_EQ(platform.ctl({"mbox", "get", "3"}), "5\n");
    EXPECT_EQ(platform.ctl({"mbox", "dump"}),
              dumpOf(registersWith({{3, 5}, {9, 1}})));

    // Written bytes reach the reader only with the next snapshot, so one has to be asked for.
    platform.ctl({"mbox", "signal"});
    EXPECT_THAT(probe(platform, {"read", "16"}),
                ElementsAre(readLine(registersWith({{3, 5}, {9, 1}}))));
}

// `command` holds just the words that follow "refuse-writes", and `error` is the errno name the
// probe must print.
struct RefusalCase
{
    const char* name;
    std::vector<std::string> command;
    std::string error;
    std::string event;
};

class MailboxRefusalTest : public testing::TestWithParam<RefusalCase>
{
};

TEST_P(MailboxRefusalTest, RefusedWriteFailsAndLeavesTheRegister)
{
    const auto& c = GetParam();
    Platform platform(idlePlatform());
    std::vector<std::string> command = {"mbox", "fault", "refuse-writes"};
    command.insert(command.end(), c.command.begin(), c.command.end());
    auto from = platform.events().size();
    platform.ctl(command);
    // Confirms that the fault is set, and with which error, before the write that should meet it.
    waitFor(platform, c.event, from);

    EXPECT_THAT(probe(platform, {"pwrite", "3", "171"}),
                ElementsAre("pwrite " + c.error));
    waitFor(platform, "mbox-write-refused 3 171", from);
    EXPECT_EQ(platform.ctl({"mbox", "get", "3"}), "0\n");

    platform.ctl({"mbox", "fault", "refuse-writes", "off"});
    EXPECT_THAT(probe(platform, {"pwrite", "3", "172"}),
                ElementsAre("pwrite 1"));
    // The refused attempt stays in the list, marked as such, although register 3 never took 171.
    // The 172 written after the fault was switched off is stored normally.
    EXPECT_EQ(platform.ctl({"mbox", "writes"}), "3 171 refused\n3 172\n");
}

// "on" without an error name must behave like "on eio", down to the same event.
INSTANTIATE_TEST_SUITE_P(
    Errors, MailboxRefusalTest,
    testing::Values(
        RefusalCase{"Default", {"on"}, "EIO", "mbox-fault refuse-writes eio"},
        RefusalCase{
            "Eio", {"on", "eio"}, "EIO", "mbox-fault refuse-writes eio"},
        RefusalCase{"Eacces",
                    {"on", "eacces"},
                    "EACCES",
                    "mbox-fault refuse-writes eacces"}),
    [](const auto& info) { return info.param.name; });

struct ReadFaultCase
{
    const char* name;
    std::string fault;
    std::string faultyRead;
    std::string event;
};

class MailboxReadFaultTest : public testing::TestWithParam<ReadFaultCase>
{
};

// Covers a failing read, a short one and an end of file. They share one sequence: empty the queue,
// set the fault, read twice, then check that a later host write is delivered in full.
TEST_P(MailboxReadFaultTest, FaultHitsTheNextReadOnly)
{
    const auto& c = GetParam();
    Platform platform(quietPlatform());
    // Registers 0 to 3 make the start of a short read recognisable, and the 18 in register 8 is
    // the first value that an 8-byte read must leave out.
    platform.ctl(
        {"mbox", "host-write-many", "0=10", "1=11", "2=12", "3=13", "8=18"});
    // Empties the queue, so what the next probe sees comes from the fault and not from a leftover
    // snapshot.
    EXPECT_THAT(probe(platform, {"read", "16"}),
                ElementsAre(readLine(registersWith(
                    {{0, 10}, {1, 11}, {2, 12}, {3, 13}, {8, 18}}))));
    auto from = platform.events().size();

    platform.ctl({"mbox", "fault", c.fault});
    // The fault itself makes poll report the device as readable although no snapshot is queued.
    // The second read gets the usual EAGAIN, so the fault is used up by one read.
    EXPECT_THAT(probe(platform, {"poll", "read", "16", "read", "16"}),
                ElementsAre("poll in", c.faultyRead, "read EAGAIN"));
    waitFor(platform, "mbox-fault " + c.fault, from);
    waitFor(platform, c.event, from);

    // The earlier values come back along with the new one, so the faulty read has not altered the
    // registers.
    platform.ctl({"mbox", "host-write", "15", "1"});
    EXPECT_THAT(probe(platform, {"read", "16"}),
                ElementsAre(readLine(registersWith(
                    {{0, 10}, {1, 11}, {2, 12}, {3, 13}, {8, 18}, {15, 1}}))));
}

// In the "Short" line the first 8 is the byte count; registers 0 to 7 follow it.
INSTANTIATE_TEST_SUITE_P(
    Faults, MailboxReadFaultTest,
    testing::Values(ReadFaultCase{"Eio", "eio", "read EIO", "mbox-read-eio"},
                    ReadFaultCase{"Short", "short",
                                  "read 8 10 11 12 13 0 0 0 0", "mbox-read 8"},
                    ReadFaultCase{"Eof", "eof", "read 0", "mbox-read-eof"}),
    [](const auto& info) { return info.param.name; });

// The unmodified service reads through epoll and Asio: it takes the initial
// snapshot at start and a new one after each host write.
TEST(MailboxDeviceTest, ServiceTakesASnapshotAtStartAndAfterAHostWrite)
{
    // Default options, so the service starts by itself and is the one that opens the device.
    Platform platform;
    auto opened = waitFor(platform, "mbox-open");
    auto first = waitFor(platform, "mbox-read 16", opened);
    // The host writes only after the service has taken its first snapshot and gone back to
    // polling.
    waitFor(platform, "mbox-poll-wait", first);
    platform.ctl({"mbox", "host-write", "5", "66"});
    // Searching for the second read from this index keeps the initial "mbox-read 16" from being
    // counted again.
    auto written = waitFor(platform, "mbox-host-write 5 66", first);
    waitFor(platform, "mbox-read 16", written);
}

TEST(MailboxDeviceTest, WithoutTheMailboxThereIsNoNodeAndNoCommand)
{
    Platform platform({.startService = false, .without = {"aspeed-mbox"}});
    // `test -e` exits with 1 when the path does not exist.
    EXPECT_EQ(platform.runInside({"test", "-e", "/dev/aspeed-mbox"}), 1);
    try
    {
        platform.ctl({"mbox", "size"});
        FAIL() << "velkorn-simctl succeeded";
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_THAT(e.what(), HasSubstr("no mailbox"));
    }
}

struct CtlErrorCase
{
    const char* name;
    std::vector<std::string> args;
    std::string message;
};

class MailboxCtlErrorTest : public testing::TestWithParam<CtlErrorCase>
{
};

TEST_P(MailboxCtlErrorTest, MisuseFailsWithAReasonAndChangesNothing)
{
    // On a quiet platform a snapshot queued by a rejected command would show up in the read below,
    // where EAGAIN is expected.
    Platform platform(quietPlatform());
    try
    {
        platform.ctl(GetParam().args);
        FAIL() << "velkorn-simctl succeeded";
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_THAT(e.what(), HasSubstr(GetParam().message));
    }
    EXPECT_THAT(probe(platform, {"read", "16"}), ElementsAre("read EAGAIN"));
    // Matters most for "0=1" followed by "99=2": the valid first assignment must not be applied
    // when a later one is rejected.
    EXPECT_EQ(platform.ctl({"mbox", "dump"}), dumpOf(registersWith({})));
}

// The numeric cases sit just past the limits: register 16 with a count of 16, and 256 for a
// one-byte value.
INSTANTIATE_TEST_SUITE_P(
    Misuse, MailboxCtlErrorTest,
    testing::Values(
        CtlErrorCase{"RegisterBeyondCount",
                     {"mbox", "host-write", "16", "1"},
                     "no mailbox register 16"},
        CtlErrorCase{"OneBadRegisterOfMany",
                     {"mbox", "host-write-many", "0=1", "99=2"},
                     "no mailbox register 99"},
        CtlErrorCase{
            "ValueTooLarge", {"mbox", "host-write", "1", "256"}, "not a value"},
        CtlErrorCase{"NotAnAssignment",
                     {"mbox", "host-write-many", "1:2"},
                     "not REG=VALUE"},
        CtlErrorCase{"NotARegister", {"mbox", "get", "x"}, "not a register"},
        CtlErrorCase{"UnknownFault", {"mbox", "fault", "melt"}, "usage"},
        CtlErrorCase{"RefusalWithoutOnOff",
                     {"mbox", "fault", "refuse-writes", "yes"},
                     "usage"},
        CtlErrorCase{"SizeRequestWithoutOnOff",
                     {"mbox", "fault", "size-request"},
                     "usage: velkorn-simctl mbox fault size-request on|off"},
        CtlErrorCase{"SizeRequestWithAnotherWord",
                     {"mbox", "fault", "size-request", "eio"},
                     "usage: velkorn-simctl mbox fault size-request on|off"},
        CtlErrorCase{
            "UnknownCommand", {"mbox", "frob"}, "unknown command 'mbox frob'"}),
    [](const auto& info) { return info.param.name; });

} // namespace
} // namespace sim
