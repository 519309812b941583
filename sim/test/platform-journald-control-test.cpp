/*
 * Exercises stopping, starting, pausing and resuming the platform's journald, and checks what
 * senders and the journal see in those states. Tests give commands through platform.ctl and then
 * synchronise on event lines, on status output or on journal records, not on fixed delays.
 * Messages come from the program at JOURNAL_PROBE_PATH, run either as the platform's service or as
 * a separate process through sendInside. Wait helpers return an index into platform.events(), and
 * passing it to a later wait demands that the second event follows the first.
 */
#include "platform.hpp"
#include "probe-lines.hpp"
#include "process.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace sim
{
namespace
{

using namespace std::chrono_literals;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;

constexpr auto deadline = 10s;

// Compares the whole line, so a longer event that merely begins with the same words does not
// count. Pass an earlier result as `from` to keep a stale event from satisfying the wait.
size_t waitFor(Platform& platform, const std::string& event, size_t from = 0)
{
    return platform.waitEvent(
        [&](std::string_view line) { return line == event; }, deadline, from);
}

// For events whose tail is not known beforehand, such as the count after "stdout fill EAGAIN after
// ".
size_t waitForPrefix(Platform& platform, const std::string& prefix,
                     size_t from = 0)
{
    return platform.waitEvent([&](std::string_view line)
                              { return line.starts_with(prefix); },
                              deadline, from);
}

// The latest service run's record.
Platform::JournalRecord recordOfLastRun(Platform& platform)
{
    // The pid is read once, before waiting, so the service must already have been started. Two
    // runs may send the same MESSAGE; the pid is what tells their records apart.
    auto pid = std::to_string(platform.servicePid());
    return platform.waitJournal([&](const Platform::JournalRecord& record)
                                { return record.field("_PID") == pid; },
                                deadline);
}

std::vector<std::string> sendInside(Platform& platform,
                                    const std::string& transport,
                                    const std::string& text)
{
    return probeLines(platform, {JOURNAL_PROBE_PATH, "send", transport, text});
}

std::string statusLine(Platform& platform, const std::string& key)
{
    auto status = platform.ctl({"status"});
    // The newline in front anchors the key to the start of a line, and the space behind it keeps a
    // longer key from matching. A line is found only if another precedes it in the output.
    auto at = status.find("\n" + key + " ");
    if (at == std::string::npos)
    {
        return "";
    }
    // For "\njournald stopped\n" found at 0, `end` is 17 and the 16 characters from position 1 are
    // returned. Without a closing newline the count becomes huge and substr takes the rest of the
    // text.
    auto end = status.find('\n', at + 1);
    return status.substr(at + 1, end - at - 1);
}

// Pairs the probe's word for a transport with the _TRANSPORT value its record must carry. The two
// can differ: "native" is recorded as "journal" and "stream" as "stdout".
struct TransportCase
{
    const char* name;
    std::string transport; // journal-probe's
    std::string journalTransport;
};

class JournalStopTest : public testing::TestWithParam<TransportCase>
{
};

// The reader is in use before the stop, so it must find the records that
// the restarted journald writes.
TEST_P(JournalStopTest, SendersFindNoJournaldUntilItStartsAgain)
{
    const auto& c = GetParam();
    Platform platform({.serviceCommand = {JOURNAL_PROBE_PATH, "send",
                                          c.transport, "from the service"}});
    recordOfLastRun(platform);
    // The first run must be over before startService launches the same command again below.
    ASSERT_EQ(platform.waitExit(deadline), 0);

    platform.ctl({"journal", "stop"});
    auto stopped = waitFor(platform, "journal-stopped");
    EXPECT_EQ(statusLine(platform, "journald"), "journald stopped");
    // ENOENT means that the socket's path is gone, not just that nobody answers on it.
    EXPECT_THAT(sendInside(platform, c.transport, "while stopped"),
                ElementsAre("send ENOENT"));

    platform.ctl({"journal", "start"});
    // Starting the service only after this event gives its single send a journald to reach.
    waitFor(platform, "journal-started", stopped);
    platform.startService();
    // servicePid now names the second run, so the first run's identical message cannot satisfy
    // this wait.
    auto record = recordOfLastRun(platform);
    EXPECT_EQ(record.field("MESSAGE"), "from the service");
    EXPECT_EQ(record.field("_TRANSPORT"), c.journalTransport);
    EXPECT_THAT(sendInside(platform, c.transport, "after the start"),
                ElementsAre("send ok"));
}

INSTANTIATE_TEST_SUITE_P(
    Transports, JournalStopTest,
    testing::Values(TransportCase{"Native", "native", "journal"},
                    TransportCase{"Syslog", "syslog", "syslog"},
                    TransportCase{"StdoutStream", "stream", "stdout"}),
    [](const auto& info) { return info.param.name; });

// The service fills the paused journald's socket by non-blocking sends,
// then sends one more record blocking.
const std::vector<std::string> fillThenBlock = {"fill", "queued", "send",
                                                "native", "blocked"};

// Leaves the service unstarted so that a test can change journald's state first, then call
// startService. The steps become the probe's arguments.
PlatformOptions serviceRunning(std::vector<std::string> probeSteps)
{
    std::vector<std::string> command = {JOURNAL_PROBE_PATH};
    command.insert(command.end(), probeSteps.begin(), probeSteps.end());
    return {.startService = false, .serviceCommand = command};
}

// "stdout fill EAGAIN after N": N
int recordsQueued(Platform& platform)
{
    // Waits for any fill result, so an unexpected one is printed by the check below instead of
    // running into the deadline.
    auto filled = waitForPrefix(platform, "stdout fill ");
    const std::string line = platform.events().at(filled);
    const std::string prefix = "stdout fill EAGAIN after ";
    EXPECT_TRUE(line.starts_with(prefix)) << line;
    // ASSERT macros need a void function, so a bad line gives 0 here and the callers' ASSERT_GT
    // ends the test. "stdout fill EAGAIN after 12" gives 12.
    return line.starts_with(prefix) ? std::stoi(line.substr(prefix.size())) : 0;
}

TEST(JournaldControlTest, PausedJournaldBlocksSendersAndResumeLetsAllThrough)
{
    Platform platform(serviceRunning(fillThenBlock));
    platform.ctl({"journal", "pause"});
    waitFor(platform, "journal-paused");
    EXPECT_THAT(statusLine(platform, "journald"), HasSubstr(" paused"));
    // Journald is paused by now, so nothing drains the socket while the service fills it.
    platform.startService();
    int queued = recordsQueued(platform);
    ASSERT_GT(queued, 0);

    platform.ctl({"journal", "resume"});
    auto resumed = waitFor(platform, "journal-resumed");
    // Searching from the resume shows that the blocking send finished only after it.
    waitFor(platform, "stdout send ok", resumed);
    platform.waitJournal([](const Platform::JournalRecord& record)
                         { return record.field("MESSAGE") == "blocked"; },
                         deadline);

    // With 3 queued records the journal must hold "queued 1", "queued 2", "queued 3", "blocked".
    // Comparing whole lists also catches lost, repeated and reordered records.
    std::vector<std::string> expected;
    for (int i = 1; i <= queued; ++i)
    {
        expected.push_back("queued " + std::to_string(i));
    }
    expected.emplace_back("blocked");
    std::vector<std::string> messages;
    for (const auto& record : platform.journal())
    {
        messages.push_back(record.field("MESSAGE"));
    }
    EXPECT_EQ(messages, expected);
}

// The state byte of a journal file's header: 0 once journald has closed it.
int journalFileState(const std::string& path)
{
    constexpr std::streamoff stateOffset = 16;
    std::ifstream file(path, std::ios::binary);
    file.seekg(stateOffset);
    // A file that cannot be opened or is too short yields EOF, which is not 0, so the caller's
    // check fails.
    return file.get();
}

// A service blocked on the full socket that ends only once its send is
// done, and a journald that cannot take a SIGTERM while stopped: the
// platform resumes journald first, so the service ends by itself (rather
// than by SIGKILL after its grace) and journald closes its file.
TEST(JournaldControlTest, StoppingThePlatformWhileJournaldIsPausedEndsCleanly)
{
    std::vector<std::string> steps = {"ignore-term"};
    steps.insert(steps.end(), fillThenBlock.begin(), fillThenBlock.end());
    Platform platform(serviceRunning(steps));
    platform.ctl({"journal", "pause"});
    platform.startService();
    ASSERT_GT(recordsQueued(platform), 0);
    // Skips the 9 characters of "journald "; stoi then stops at the first character after the pid.
    // It has to be read before the platform stops, while status can still be asked.
    pid_t journald = std::stoi(statusLine(platform, "journald").substr(9));

    EXPECT_EQ(platform.stop(30s), 0);
    EXPECT_EQ(platform.events().back(), "exit 0");
    // Journald must have exited before its file is inspected, as it marks the file closed on its
    // way out.
    EXPECT_TRUE(exitsWithin(journald, 5s));
    std::string id;
    // The name of the directory below journal/ is not known beforehand. One entry is expected;
    // with several, the last one visited would be used.
    for (const auto& entry : std::filesystem::directory_iterator(
             platform.dir() + "/journal-root/journal"))
    {
        id = entry.path().filename().string();
    }
    EXPECT_EQ(journalFileState(platform.dir() + "/journal-root/journal/" + id +
                               "/system.journal"),
              0);
}

struct MisuseCase
{
    const char* name;
    std::vector<std::vector<std::string>> before; // commands that succeed
    std::vector<std::string> command;
    std::string message;
};

class JournalCtlErrorTest : public testing::TestWithParam<MisuseCase>
{
};

TEST_P(JournalCtlErrorTest, CommandInTheWrongStateFailsWithAReason)
{
    const auto& c = GetParam();
    Platform platform({.startService = false});
    for (const auto& command : c.before)
    {
        // Outside the try block, so a setup command that throws fails the test instead of passing
        // for the expected error.
        platform.ctl(command);
    }
    try
    {
        platform.ctl(c.command);
        FAIL() << "velkorn-simctl succeeded";
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_THAT(e.what(), HasSubstr(c.message));
    }
}

// Cases with an empty `before` rely on journald running unpaused once the platform is up, which is
// why "start" and "resume" are refused there.
INSTANTIATE_TEST_SUITE_P(
    Misuse, JournalCtlErrorTest,
    testing::Values(
        MisuseCase{"StartWhileRunning",
                   {},
                   {"journal", "start"},
                   "journald is running"},
        MisuseCase{"StopTwice",
                   {{"journal", "stop"}},
                   {"journal", "stop"},
                   "journald is stopped already"},
        MisuseCase{"PauseWhileStopped",
                   {{"journal", "stop"}},
                   {"journal", "pause"},
                   "journald is stopped"},
        MisuseCase{"PauseTwice",
                   {{"journal", "pause"}},
                   {"journal", "pause"},
                   "journald is paused already"},
        MisuseCase{"ResumeUnpaused", {}, {"journal", "resume"}, "not paused"},
        MisuseCase{"UnknownCommand",
                   {},
                   {"journal", "rotate"},
                   "usage: velkorn-simctl journal stop\n"}),
    [](const auto& info) { return info.param.name; });

// Stopping a paused journald needs no resume first; it starts unpaused.
TEST(JournaldControlTest, PausedJournaldCanBeStoppedAndStartsUnpaused)
{
    Platform platform(serviceRunning({"send", "native", "after the restart"}));
    platform.ctl({"journal", "pause"});
    platform.ctl({"journal", "stop"});
    platform.ctl({"journal", "start"});
    EXPECT_THAT(statusLine(platform, "journald"), Not(HasSubstr("paused")));
    platform.startService();
    EXPECT_EQ(recordOfLastRun(platform).field("MESSAGE"), "after the restart");
}

} // namespace
} // namespace sim
