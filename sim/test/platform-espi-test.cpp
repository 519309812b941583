/*
 * Drives the simulated eSPI device from both ends: control commands queue bytes, inject a read
 * error or close the platform's end, while programs inside the platform read the device file. The
 * event log keeps the two sides in step. A test waits for an event, such as a reader starting to
 * wait, before it acts, and can hand the index of that event to the next wait so that an older
 * entry does not match. What a reader got is checked through its output, either raw bytes or the
 * lines of device-probe.
 */
#include "platform.hpp"
#include "probe-lines.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <future>

namespace sim
{
namespace
{

using namespace std::chrono_literals;
using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;

constexpr auto deadline = 10s;
const std::string device = "/dev/espi-pltrstn";

// Keeps the order of the log, so callers can check order and count at once. The space in a prefix
// matters: "espi " matches "espi 1" but not "espi-reopened", while "espi" matches both.
std::vector<std::string> eventsStartingWith(Platform& platform,
                                            std::string_view prefix)
{
    std::vector<std::string> matching;
    for (const auto& line : platform.events())
    {
        if (line.starts_with(prefix))
        {
            matching.push_back(line);
        }
    }
    return matching;
}

// Looks at what is logged now and does not wait, so the callers first wait for the service to
// exit.
bool hasEvent(Platform& platform, std::string_view event)
{
    auto lines = platform.events();
    return std::find(lines.begin(), lines.end(), event) != lines.end();
}

// What a non-blocking read inside the platform finds queued now (nothing,
// while the platform's end is open: no EOF yet).
std::string queuedBytes(Platform& platform)
{
    // With nothing queued, dd fails with EAGAIN. Its message is dropped and its exit status
    // ignored, so `out` just stays empty. Bytes that are found are consumed.
    std::string out;
    platform.runInside({"/bin/sh", "-c",
                        "dd if=" + device +
                            " iflag=nonblock bs=4096 count=1 status=none "
                            "2>/dev/null"},
                       &out);
    return out;
}

struct SendCase
{
    const char* name;
    std::vector<std::string> sends; // 'espi send' arguments, C-escaped
    std::string bytes;              // what a reader gets
};

class EspiBytesTest : public testing::TestWithParam<SendCase>
{
};

TEST_P(EspiBytesTest, ArriveInOrderAtAReaderInside)
{
    Platform platform({.startService = false});
    std::vector<std::string> expectedEvents;
    for (const auto& send : GetParam().sends)
    {
        platform.ctl({"espi", "send", send});
    }
    // One event is expected for each byte, however the bytes were grouped: a single send of "110"
    // gives three events.
    for (char byte : GetParam().bytes)
    {
        expectedEvents.push_back("espi " + escape({&byte, 1}));
    }

    std::string out;
    // The count makes head stop by itself. The platform's end is still open, so a reader waiting
    // for the end of the file would block here.
    ASSERT_EQ(
        platform.runInside(
            {"head", "-c", std::to_string(GetParam().bytes.size()), device},
            &out),
        0);
    EXPECT_EQ(out, GetParam().bytes);
    EXPECT_EQ(queuedBytes(platform), "");
    EXPECT_THAT(eventsStartingWith(platform, "espi "),
                ElementsAreArray(expectedEvents));
}

// The arguments hold the escapes as text, such as a backslash and an n, and velkorn-simctl turns
// them into bytes. EscapedBytes gives its length, 3, because a string made from the bare literal
// would stop at the zero byte.
INSTANTIATE_TEST_SUITE_P(
    Sends, EspiBytesTest,
    testing::Values(
        SendCase{"ResetThenNoReset", {"1", "0"}, "10"},
        SendCase{"SeveralInOneSend", {"110"}, "110"},
        SendCase{"EscapedBytes", {"\\x01\\x00\\xff"}, {"\x01\x00\xff", 3}},
        SendCase{"NewlineAndBackslash", {"\\n", "\\\\"}, "\n\\"}),
    [](const auto& info) { return info.param.name; });

// A file of the FUSE mount: a FIFO or device node there would be the
// kernel's, not the launcher's.
TEST(EspiTest, IsARegularFileOfRootWithMode600)
{
    Platform platform({.startService = false});
    std::string out;
    ASSERT_EQ(platform.runInside({"stat", "-c", "%F %a %U", device}, &out), 0);
    // stat prints "regular empty file" for a regular file of size 0, so this text covers both type
    // and size.
    EXPECT_EQ(out, "regular empty file 600 root\n");
}

// The service reads until EOF, and a blocked read is woken by each change.
TEST(EspiTest, CloseDeliversTheQueuedBytesThenEndOfFile)
{
    // The reader holds the device before the close, as the service does.
    Platform platform(
        {.serviceCommand = {"/bin/sh", "-c",
                            "exec 3<" + device +
                                "; echo open; cat <&3; echo eof"}});
    platform.waitEvent(
        [](std::string_view line) { return line == "stdout open"; }, deadline);
    platform.ctl({"espi", "send", "x"});
    platform.ctl({"espi", "close"});
    EXPECT_EQ(platform.waitExit(deadline), 0);
    // cat adds no newline after the byte, so the echo lands on the same line. "xeof" therefore
    // shows that the queued byte came first and the end of the file after it.
    EXPECT_TRUE(hasEvent(platform, "stdout xeof"));
    EXPECT_THAT(platform.ctl({"status"}), HasSubstr("espi closed\n"));
    // Once closed, the device takes neither another byte nor a second close.
    EXPECT_THROW(platform.ctl({"espi", "send", "1"}), std::runtime_error);
    EXPECT_THROW(platform.ctl({"espi", "close"}), std::runtime_error);
}

TEST(EspiTest, ServiceHoldsNoDescriptorOfThePlatformsEnd)
{
    // $$ is the process ID of the shell, which is the service here, so the listing shows the
    // descriptors the service was given.
    Platform platform(
        {.serviceCommand = {"/bin/sh", "-c", "ls -l /proc/$$/fd"}});
    ASSERT_EQ(platform.waitExit(deadline), 0);
    auto listing = eventsStartingWith(platform, "stdout ");
    // The listing worked: it shows the standard descriptors.
    EXPECT_TRUE(std::any_of(listing.begin(), listing.end(),
                            [](const auto& line)
                            { return line.ends_with(" 0 -> /dev/null"); }));
    EXPECT_THAT(listing, Not(testing::Contains(HasSubstr("espi"))));
}

TEST(EspiTest, ServiceStartReopensAClosedDevice)
{
    // head copies the byte without a newline; the echo completes the line, so that it is logged as
    // "stdout y".
    Platform platform({.startService = false,
                       .serviceCommand = {"/bin/sh", "-c",
                                          "head -c 1 " + device + "; echo"}});
    platform.ctl({"espi", "close"});
    platform.startService();
    // A closed device refuses a send, so this succeeds only because the start has reopened it.
    platform.ctl({"espi", "send", "y"});
    EXPECT_EQ(platform.waitExit(deadline), 0);
    auto lines = platform.events();
    auto reopened = std::find(lines.begin(), lines.end(), "espi-reopened");
    auto started = std::find_if(
        lines.begin(), lines.end(),
        [](const auto& line) { return line.starts_with("service-started"); });
    // The device must be open again before the service can open it. If "espi-reopened" is missing,
    // find returns the end and the comparison fails as well.
    EXPECT_LT(reopened, started);
    EXPECT_TRUE(hasEvent(platform, "stdout y"));
}

TEST(EspiTest, LeftOutDeviceIsAbsentAndRefusesCommands)
{
    Platform platform({.startService = false, .without = {"espi-pltrstn"}});
    EXPECT_EQ(platform.runInside({"test", "-e", device}), 1);
    try
    {
        platform.ctl({"espi", "send", "1"});
        FAIL() << "a byte was sent to a left-out device";
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_THAT(e.what(), HasSubstr("--without espi-pltrstn"));
    }
    // The prefix has no space here, so that it also covers events such as "espi-fault".
    EXPECT_THAT(eventsStartingWith(platform, "espi"), IsEmpty());
}

// The service's way of opening the device.
constexpr const char* asTheServiceOpens = "rdonly,nonblock";
// Without nonblock, a read that finds nothing queued waits instead of failing with EAGAIN.
constexpr const char* blocking = "rdonly";

// Runs device-probe on the eSPI device inside the platform; one line per
// step.
std::vector<std::string> probe(Platform& platform, const std::string& flags,
                               const std::vector<std::string>& steps)
{
    std::vector<std::string> argv = {DEVICE_PROBE_PATH, device, flags};
    argv.insert(argv.end(), steps.begin(), steps.end());
    return probeLines(platform, argv);
}

// Returns the index of the event. Passed as `from` to another call, it makes that wait skip older
// entries, which proves the order of the two events.
size_t waitFor(Platform& platform, const std::string& event, size_t from = 0)
{
    return platform.waitEvent(
        [&](std::string_view line) { return line == event; }, deadline, from);
}

struct ReadCase
{
    const char* name;
    std::vector<std::vector<std::string>> commands; // velkorn-simctl, first
    // A flat list of words in which "read" takes a byte count and "poll" takes nothing: "poll",
    // "read", "4" are two steps and give two lines.
    std::vector<std::string> steps;
    std::vector<std::string> lines;
};

class EspiReadTest : public testing::TestWithParam<ReadCase>
{
};

TEST_P(EspiReadTest, ReaderOpenedAsTheServiceDoesSees)
{
    // The commands are finished before the probe opens the device, so the results do not depend on
    // timing. With "110" queued, reads of 2 give 49 49, then 48, then EAGAIN.
    Platform platform({.startService = false});
    for (const auto& command : GetParam().commands)
    {
        platform.ctl(command);
    }
    EXPECT_EQ(probe(platform, asTheServiceOpens, GetParam().steps),
              GetParam().lines);
}

// Bytes read as '1' 49 and '0' 48.
INSTANTIATE_TEST_SUITE_P(
    Reads, EspiReadTest,
    testing::Values(
        ReadCase{"NothingQueuedIsEagain",
                 {},
                 {"poll", "read", "4"},
                 {"poll none", "read EAGAIN"}},
        ReadCase{"AtMostWhatIsAsked",
                 {{"espi", "send", "110"}},
                 {"poll", "read", "2", "read", "2", "read", "2"},
                 {"poll in", "read 2 49 49", "read 1 48", "read EAGAIN"}},
        ReadCase{"CloseDrainsTheQueueThenEndOfFile",
                 {{"espi", "send", "1"}, {"espi", "close"}},
                 {"poll", "read", "4", "poll", "read", "4"},
                 {"poll in", "read 1 49", "poll hup", "read 0"}},
        ReadCase{"ErrorComesFirstAndOnce",
                 {{"espi", "send", "1"}, {"espi", "fault", "eio"}},
                 {"read", "4", "read", "4", "read", "4"},
                 {"read EIO", "read 1 49", "read EAGAIN"}},
        ReadCase{"PendingErrorMakesItReadable",
                 {{"espi", "fault", "eio"}},
                 {"poll", "read", "4", "poll", "read", "4"},
                 {"poll in", "read EIO", "poll none", "read EAGAIN"}},
        ReadCase{"ErrorBeforeEndOfFile",
                 {{"espi", "close"}, {"espi", "fault", "eio"}},
                 {"read", "4", "read", "4"},
                 {"read EIO", "read 0"}}),
    [](const auto& info) { return info.param.name; });

TEST(EspiTest, FaultAndReadErrorAreLogged)
{
    Platform platform({.startService = false});
    platform.ctl({"espi", "fault", "eio"});
    EXPECT_THAT(probe(platform, asTheServiceOpens, {"read", "1"}),
                ElementsAre("read EIO"));
    // The fault is logged when it is armed and again when a reader gets it; the index ties the
    // second event to the first.
    auto armed = waitFor(platform, "espi-fault eio");
    waitFor(platform, "espi-read-eio", armed);
}

struct WakeCase
{
    const char* name;
    std::string flags;
    std::vector<std::string> steps;
    std::string waiting; // the event of a reader that waits
    std::vector<std::string> lines;
};

class EspiWakeTest : public testing::TestWithParam<WakeCase>
{
};

// The reader waits when the fault comes, gets the error at once and then
// reads normally again: it waits a second time and is woken by a byte.
TEST_P(EspiWakeTest, WaitingReaderGetsTheErrorAtOnceThenBytesAgain)
{
    const auto& c = GetParam();
    // Declared first, so that a failing test stops the platform, which ends
    // the probe, before waiting for it.
    std::future<std::vector<std::string>> steps;
    Platform platform({.startService = false});
    // The probe returns only after its last step, so it needs a thread of its own while this one
    // sends the commands.
    steps = std::async(std::launch::async,
                       [&] { return probe(platform, c.flags, c.steps); });
    // Without this wait the fault could be armed before the reader waits, and the test would only
    // repeat the case of an error that is already pending.
    auto waiting = waitFor(platform, c.waiting);
    platform.ctl({"espi", "fault", "eio"});
    auto failed = waitFor(platform, "espi-read-eio", waiting);
    // Searching from the failed read is essential, because the log already holds the same event
    // from the first wait.
    waitFor(platform, c.waiting, failed);
    platform.ctl({"espi", "send", "1"});
    EXPECT_EQ(steps.get(), c.lines);
}

// The two readers wait in different places: the poller in poll, with a non-blocking descriptor,
// the other inside read itself. Each place logs its own event.
INSTANTIATE_TEST_SUITE_P(
    Readers, EspiWakeTest,
    testing::Values(WakeCase{"Poller",
                             asTheServiceOpens,
                             {"wait", "read", "4", "wait", "read", "4"},
                             "espi-poll-wait",
                             {"wait in", "read EIO", "wait in", "read 1 49"}},
                    WakeCase{"BlockedRead",
                             blocking,
                             {"read", "4", "read", "4"},
                             "espi-read-wait",
                             {"read EIO", "read 1 49"}}),
    [](const auto& info) { return info.param.name; });

// The unmodified service waits in epoll through Asio.
TEST(EspiTest, ServiceWaitingForBytesReadsTheErrorAtOnce)
{
    Platform platform;
    auto waiting = waitFor(platform, "espi-poll-wait");
    platform.ctl({"espi", "fault", "eio"});
    waitFor(platform, "espi-read-eio", waiting);
}

pid_t servicePid(Platform& platform)
{
    auto started =
        platform.waitEvent([](std::string_view line)
                           { return line.starts_with("service-started "); },
                           deadline);
    // "service-started " is 16 characters long, so the process ID starts at index 16. stoi stops
    // at the first character that is not a digit.
    return std::stoi(platform.events().at(started).substr(16));
}

// The kernel waits for the launcher's answer even for a killed reader: the
// interrupt must be answered, or the process would never end.
TEST(EspiTest, BlockedReaderThatIsKilledEndsAndTakesNoByte)
{
    // head opens the device without O_NONBLOCK, so with nothing queued its read blocks.
    Platform platform({.serviceCommand = {"head", "-c", "1", device}});
    auto waiting = waitFor(platform, "espi-read-wait");
    ASSERT_EQ(::kill(servicePid(platform), SIGTERM), 0);
    // 15 is SIGTERM. The byte is sent only after this event, when the reader is gone.
    waitFor(platform, "killed 15", waiting);
    platform.ctl({"espi", "send", "1"});
    // A new reader gets the byte, so the interrupted read did not stay behind and swallow it.
    EXPECT_THAT(probe(platform, asTheServiceOpens, {"read", "4"}),
                ElementsAre("read 1 49"));
}

struct CtlErrorCase
{
    const char* name;
    std::vector<std::string> args;
};

class EspiCtlErrorTest : public testing::TestWithParam<CtlErrorCase>
{
};

TEST_P(EspiCtlErrorTest, MisuseFailsWithUsageAndQueuesNothing)
{
    Platform platform({.startService = false});
    try
    {
        platform.ctl(GetParam().args);
        FAIL() << "velkorn-simctl succeeded";
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_THAT(e.what(), HasSubstr("usage: espi"));
    }
    // EAGAIN rules out two side effects at once: a queued byte would be read here, and an armed
    // fault would give EIO.
    EXPECT_THAT(probe(platform, asTheServiceOpens, {"read", "4"}),
                ElementsAre("read EAGAIN"));
}

// The cases cover a missing argument, a fault kind the tool does not know and an unknown
// subcommand.
INSTANTIATE_TEST_SUITE_P(
    Misuse, EspiCtlErrorTest,
    testing::Values(CtlErrorCase{"FaultWithoutKind", {"espi", "fault"}},
                    CtlErrorCase{"UnknownFault", {"espi", "fault", "eof"}},
                    CtlErrorCase{"SendWithoutBytes", {"espi", "send"}},
                    CtlErrorCase{"UnknownCommand", {"espi", "frob"}}),
    [](const auto& info) { return info.param.name; });

} // namespace
} // namespace sim
