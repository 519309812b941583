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

// The service's way of opening the device.
constexpr const char* asTheServiceOpens = "rdonly,nonblock";
// Without nonblock, a read that finds nothing queued waits instead of failing with EAGAIN.
constexpr const char* blocking = "rdonly";

// The probe's line for a read of the sample or report `byte`.
std::string readOf(char byte)
{
    return "read 1 " + std::to_string(static_cast<unsigned char>(byte));
}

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

struct SendCase
{
    const char* name;
    std::vector<std::string> sends; // 'espi send' arguments, C-escaped
    std::string bytes;              // what a reader gets after the sample
};

class EspiBytesTest : public testing::TestWithParam<SendCase>
{
};

// Every level sent is a report of its own, even one that repeats the last.
TEST_P(EspiBytesTest, ArriveInOrderAfterTheSampleAtAnOpenReader)
{
    // Declared first, so that a failing test stops the platform, which ends
    // the reader, before waiting for it.
    std::future<std::string> read;
    Platform platform({.startService = false});
    auto count = std::to_string(GetParam().bytes.size() + 1);
    read =
        std::async(std::launch::async,
                   [&]
                   {
                       std::string out;
                       platform.runInside({"head", "-c", count, device}, &out);
                       return out;
                   });
    // It has read the sample and waits for the host.
    waitFor(platform, "espi-read-wait");
    std::vector<std::string> expectedEvents;
    for (const auto& send : GetParam().sends)
    {
        platform.ctl({"espi", "send", send});
    }
    for (char byte : GetParam().bytes)
    {
        expectedEvents.push_back("espi " + escape({&byte, 1}));
    }
    EXPECT_EQ(read.get(), "U" + GetParam().bytes);
    EXPECT_THAT(eventsStartingWith(platform, "espi "),
                ElementsAreArray(expectedEvents));
    // A new open reads the last level sent, once.
    EXPECT_THAT(probe(platform, asTheServiceOpens, {"read", "4", "read", "4"}),
                ElementsAre(readOf(GetParam().bytes.back()), "read EAGAIN"));
}

INSTANTIATE_TEST_SUITE_P(
    Sends, EspiBytesTest,
    testing::Values(
        SendCase{"HighThenLow", {"1", "0"}, "10"},
        SendCase{"RepeatedLevelInOneSend", {"110"}, "110"},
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
TEST(EspiTest, CloseDeliversThePendingReportsThenEndOfFile)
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
    EXPECT_TRUE(hasEvent(platform, "stdout Uxeof"));
    EXPECT_THAT(platform.ctl({"status"}), HasSubstr("espi closed\n"));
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

TEST(EspiTest, ServiceStartReopensAClosedDeviceWithItsLevel)
{
    Platform platform({.startService = false,
                       .serviceCommand = {"/bin/sh", "-c",
                                          "head -c 2 " + device + "; echo"}});
    platform.ctl({"espi", "send", "0"});
    platform.ctl({"espi", "close"});
    platform.startService();
    waitFor(platform, "espi-read-wait");
    platform.ctl({"espi", "send", "y"});
    EXPECT_EQ(platform.waitExit(deadline), 0);
    auto lines = platform.events();
    auto reopened = std::find(lines.begin(), lines.end(), "espi-reopened");
    auto started = std::find_if(
        lines.begin(), lines.end(),
        [](const auto& line) { return line.starts_with("service-started"); });
    EXPECT_LT(reopened, started);
    EXPECT_TRUE(hasEvent(platform, "stdout 0y"));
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

struct ReadCase
{
    const char* name;
    bool quietOpen;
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
    Platform platform(
        {.startService = false, .espiQuietOpen = GetParam().quietOpen});
    for (const auto& command : GetParam().commands)
    {
        platform.ctl(command);
    }
    EXPECT_EQ(probe(platform, asTheServiceOpens, GetParam().steps),
              GetParam().lines);
}

INSTANTIATE_TEST_SUITE_P(
    Reads, EspiReadTest,
    testing::Values(
        ReadCase{"UndrivenSampleOnceThenEagain",
                 false,
                 {},
                 {"poll", "read", "4", "poll", "read", "4"},
                 {"poll in", readOf('U'), "poll none", "read EAGAIN"}},
        // The levels before the open are not reports of this open.
        ReadCase{"SampleIsTheLastLevelDriven",
                 false,
                 {{"espi", "send", "10"}},
                 {"read", "4", "read", "4"},
                 {readOf('0'), "read EAGAIN"}},
        ReadCase{"CloseDrainsTheSampleThenEndOfFile",
                 false,
                 {{"espi", "send", "1"}, {"espi", "close"}},
                 {"poll", "read", "4", "poll", "read", "4"},
                 {"poll in", readOf('1'), "poll hup", "read 0"}},
        ReadCase{"ErrorComesFirstAndOnce",
                 false,
                 {{"espi", "send", "1"}, {"espi", "fault", "eio"}},
                 {"read", "4", "read", "4", "read", "4"},
                 {"read EIO", readOf('1'), "read EAGAIN"}},
        ReadCase{"ErrorBeforeEndOfFile",
                 false,
                 {{"espi", "close"}, {"espi", "fault", "eio"}},
                 {"read", "4", "read", "4", "read", "4"},
                 {"read EIO", readOf('U'), "read 0"}},
        ReadCase{"QuietOpenWaitsForTheHost",
                 true,
                 {{"espi", "send", "1"}},
                 {"poll", "read", "4"},
                 {"poll none", "read EAGAIN"}},
        ReadCase{"PendingErrorMakesItReadable",
                 true,
                 {{"espi", "fault", "eio"}},
                 {"poll", "read", "4", "poll", "read", "4"},
                 {"poll in", "read EIO", "poll none", "read EAGAIN"}}),
    [](const auto& info) { return info.param.name; });

// The sample is each open's own: a second open reads it too, and does not
// wake the first, which waits for the next level.
TEST(EspiTest, EveryOpenReadsTheCurrentSampleFirst)
{
    std::future<std::vector<std::string>> first;
    Platform platform({.startService = false});
    first = std::async(std::launch::async,
                       [&]
                       {
                           return probe(
                               platform, asTheServiceOpens,
                               {"read", "4", "wait", "read", "4", "read", "4"});
                       });
    auto waiting = waitFor(platform, "espi-poll-wait");
    EXPECT_THAT(
        probe(platform, asTheServiceOpens,
              {"read", "4", "read", "4", "reopen", "read", "4"}),
        ElementsAre(readOf('U'), "read EAGAIN", "reopen ok", readOf('U')));
    platform.ctl({"espi", "send", "1"});
    EXPECT_THAT(first.get(), ElementsAre(readOf('U'), "wait in", readOf('1'),
                                         "read EAGAIN"));
    // One wait: the other opens did not wake it.
    auto lines = platform.events();
    EXPECT_EQ(std::count(lines.begin() + static_cast<std::ptrdiff_t>(waiting),
                         lines.end(), "espi-poll-wait"),
              1);
    EXPECT_THAT(eventsStartingWith(platform, "espi-open"),
                ElementsAre("espi-open U", "espi-open U", "espi-open U"));
}

TEST(EspiTest, OpenForWritingIsRefused)
{
    Platform platform({.startService = false});
    std::string out;
    EXPECT_EQ(platform.runInside({DEVICE_PROBE_PATH, device, "rdwr"}, &out), 1);
    EXPECT_EQ(out, "open-device EACCES\n");
    waitFor(platform, "espi-open-refused");
}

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

// The reader has read its sample and waits when the fault comes, gets the
// error at once and then reads normally again: it waits a second time and
// is woken by a level.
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

INSTANTIATE_TEST_SUITE_P(
    Readers, EspiWakeTest,
    testing::Values(
        WakeCase{"Poller",
                 asTheServiceOpens,
                 {"read", "4", "wait", "read", "4", "wait", "read", "4"},
                 "espi-poll-wait",
                 {readOf('U'), "wait in", "read EIO", "wait in", readOf('1')}},
        WakeCase{"BlockedRead",
                 blocking,
                 {"read", "4", "read", "4", "read", "4"},
                 "espi-read-wait",
                 {readOf('U'), "read EIO", readOf('1')}}),
    [](const auto& info) { return info.param.name; });

// The unmodified service waits in epoll through Asio, once it has read the
// sample at open.
TEST(EspiTest, ServiceWaitingForALevelReadsTheErrorAtOnce)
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
TEST(EspiTest, BlockedReaderThatIsKilledEndsAndTheDeviceServesOn)
{
    // The sample, then a wait for the next level.
    Platform platform({.serviceCommand = {"head", "-c", "2", device}});
    auto waiting = waitFor(platform, "espi-read-wait");
    ASSERT_EQ(::kill(servicePid(platform), SIGTERM), 0);
    waitFor(platform, "killed 15", waiting);
    platform.ctl({"espi", "send", "1"});
    EXPECT_THAT(probe(platform, asTheServiceOpens, {"read", "4", "read", "4"}),
                ElementsAre(readOf('1'), "read EAGAIN"));
}

struct CtlErrorCase
{
    const char* name;
    std::vector<std::string> args;
};

class EspiCtlErrorTest : public testing::TestWithParam<CtlErrorCase>
{
};

TEST_P(EspiCtlErrorTest, MisuseFailsWithUsageAndDrivesNothing)
{
    Platform platform({.startService = false});
    try
    {
        platform.ctl(GetParam().args);
        FAIL() << "velkorn-simctl succeeded";
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_THAT(e.what(), HasSubstr("usage: velkorn-simctl espi"));
    }
    EXPECT_THAT(probe(platform, asTheServiceOpens, {"read", "4", "read", "4"}),
                ElementsAre(readOf('U'), "read EAGAIN"));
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
