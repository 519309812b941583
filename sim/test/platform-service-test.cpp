/*
 * Runs a Platform with a small shell script, a plain program or its default service as the service
 * process, and checks how its life is reported. The usual path is to start the platform, wait
 * under a deadline for an event or an exit status, then compare the event log or the output of
 * 'status' with exact text. The log carries lines such as "stdout TEXT", "service-started PID",
 * "exit N" and "killed N". Later tests also stop and restart the service by control commands and
 * follow the owner of its name on the bus. Scripts that trap SIGTERM print a line once the trap is
 * set, and a test must wait for it before it stops them.
 */
#include "bus-client.hpp"
#include "control-client.hpp"
#include "control-protocol.hpp"
#include "platform.hpp"
#include "preload-environment.hpp"
#include "process.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <unistd.h>

namespace sim
{
namespace
{

using namespace std::chrono_literals;
using testing::AnyOf;
using testing::Contains;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::StartsWith;

constexpr auto deadline = 10s;
constexpr const char* serviceBusName = "xyz.openbmc_project.Velkorn";

std::vector<std::string> shell(const std::string& script)
{
    // The script is one argument, so the shell alone splits it and expands `$$` and `$!`. `$$` is
    // then the PID of the service process itself.
    return {"/bin/sh", "-c", script};
}

auto isLine(const std::string& expected)
{
    // `expected` is captured by copy because it may refer to a temporary that is gone when the
    // predicate runs.
    return [expected](std::string_view line) { return line == expected; };
}

std::string readFile(const std::string& path)
{
    // A file that cannot be opened gives "", the same as an empty one.
    std::ifstream file(path);
    std::stringstream content;
    content << file.rdbuf();
    return content.str();
}

// The value of "KEY rest" in the output of 'status'.
std::string statusField(const std::string& status, const std::string& key)
{
    std::istringstream lines(status);
    for (std::string line; std::getline(lines, line);)
    {
        // The space after the key keeps a longer key with the same start from matching. From
        // "service running 42" the key "service" gives "running 42".
        if (line.starts_with(key + " "))
        {
            return line.substr(key.size() + 1);
        }
    }
    // An absent key gives "", on which the std::stoi of a caller throws and so fails the test.
    return "";
}

struct StdoutCase
{
    const char* name;
    // Placed between single quotes in a shell script, so it must hold no single quote. printf, not
    // C++, turns its backslash sequences into bytes, and a percent sign would start a conversion.
    std::string printfFormat;
    std::vector<std::string> events;
};

class ServiceStdoutTest : public testing::TestWithParam<StdoutCase>
{
};

TEST_P(ServiceStdoutTest, EachLineBecomesAnEscapedEventBeforeTheExit)
{
    Platform platform(
        {.serviceCommand = shell("printf '" + GetParam().printfFormat + "'")});
    EXPECT_EQ(platform.waitExit(deadline), 0);
    auto events = platform.events();
    std::vector<std::string> stdoutEvents;
    for (const auto& event : events)
    {
        if (event.starts_with("stdout "))
        {
            stdoutEvents.push_back(event);
        }
    }
    // The whole list is compared, so a line that is lost, split or out of order fails too.
    EXPECT_EQ(stdoutEvents, GetParam().events);
    // Output still unread when the process ends must be logged first, so the exit has to be the
    // very last event, even after an unterminated line.
    EXPECT_EQ(events.back(), "exit 0");
}

// In the last case printf gets `a\tb\\c\n` and writes a tab and one backslash. The event shows the
// tab as the four characters `\x09` and the backslash doubled, so the two cannot be confused.
INSTANTIATE_TEST_SUITE_P(
    Lines, ServiceStdoutTest,
    testing::Values(
        StdoutCase{"TwoLines", "one\\ntwo\\n", {"stdout one", "stdout two"}},
        StdoutCase{"UnterminatedLastLine",
                   "done\\nno newline",
                   {"stdout done", "stdout no newline"}},
        StdoutCase{"EmptyLine", "\\n", {"stdout "}},
        StdoutCase{"ControlBytesAndBackslash",
                   "a\\tb\\\\c\\n",
                   {"stdout a\\x09b\\\\c"}}),
    [](const auto& info) { return info.param.name; });

class ServiceExitTest : public testing::TestWithParam<int>
{
};

TEST_P(ServiceExitTest, ExitStatusReachesTheEvents)
{
    Platform platform(
        {.serviceCommand = shell("exit " + std::to_string(GetParam()))});
    EXPECT_EQ(platform.waitExit(deadline), GetParam());
    platform.waitEvent(isLine("exit " + std::to_string(GetParam())), deadline);
}

// 255 is the largest status a process can exit with, as only the low eight bits reach its parent.
INSTANTIATE_TEST_SUITE_P(Statuses, ServiceExitTest, testing::Values(0, 3, 255));

TEST(ServiceTest, DeathBySignalIsReportedAsKilled)
{
    // The shell signals itself, so the process that the platform started is the one that dies by
    // SIGSEGV, 11 on Linux.
    Platform platform({.serviceCommand = shell("kill -SEGV $$")});
    platform.waitEvent(isLine("killed 11"), deadline);
    // A death by signal has no exit status to return. The event above shows that the run is over,
    // so this throw does not come from a service that still runs.
    EXPECT_THROW(platform.waitExit(deadline), std::runtime_error);
}

TEST(ServiceTest, ServiceHasOnlyStandardFdsWithNullStdinAndStderrFile)
{
    // The process has to stay alive while its entries under /proc are read.
    Platform platform({.serviceCommand = {"/bin/sleep", "infinity"}});
    auto pid = statusField(platform.ctl({"status"}), "service");
    // Fatal on a mismatch, because substr(8) below cuts off exactly the eight characters of
    // "running " to leave the PID.
    ASSERT_THAT(pid, testing::StartsWith("running "));
    std::string fdDir = "/proc/" + pid.substr(8) + "/fd";
    std::vector<std::string> fds;
    for (const auto& entry : std::filesystem::directory_iterator(fdDir))
    {
        fds.push_back(entry.path().filename());
    }
    // A directory is listed in no fixed order, while ElementsAre compares position by position.
    std::sort(fds.begin(), fds.end());
    EXPECT_THAT(fds, ElementsAre("0", "1", "2"));
    EXPECT_EQ(std::filesystem::read_symlink(fdDir + "/0"), "/dev/null");
    EXPECT_EQ(std::filesystem::read_symlink(fdDir + "/2"),
              platform.dir() + "/service.stderr");
}

TEST(ServiceTest, StderrIsKeptInTheStateDirectory)
{
    Platform platform({.serviceCommand = shell("echo oops >&2")});
    EXPECT_EQ(platform.waitExit(deadline), 0);
    // Descriptor 2 of the service is this file itself, so the text is complete once the process
    // has exited.
    EXPECT_EQ(readFile(platform.dir() + "/service.stderr"), "oops\n");
}

TEST(ServiceTest, EnvironmentIsMinimalWithTheSystemBus)
{
    Platform platform({.serviceCommand = {"/usr/bin/env"}});
    EXPECT_EQ(platform.waitExit(deadline), 0);
    std::vector<std::string> variables;
    for (const auto& event : platform.events())
    {
        // Leaves out variables such as ASAN_OPTIONS and UBSAN_OPTIONS, which a sanitizer run may
        // add.
        bool sanitizer = event.find("SAN_OPTIONS=") != std::string::npos;
        if (event.starts_with("stdout ") && !sanitizer)
        {
            variables.push_back(event.substr(7));
        }
    }
    // Plain strings become equality matchers. Only PATH is matched loosely, by starting with an
    // absolute directory.
    std::vector<testing::Matcher<std::string>> expected = {
        testing::StartsWith("PATH=/"),
        "DBUS_SYSTEM_BUS_ADDRESS=" + platform.busAddress(),
        "DBUS_STARTER_BUS_TYPE=system"};
    // The GPIO preload, wherever it can go in.
    for (const auto& variable :
         gpio::preloadEnvironment(platform.dir(), "/usr/bin/env", ""))
    {
        expected.emplace_back(variable);
    }
    // Where its status for systemd goes, as systemd gives it.
    expected.emplace_back("NOTIFY_SOCKET=/run/velkorn-sim/service-notify");
    // Compares order as well as content, so an additional variable, or one that moves, fails the
    // test.
    EXPECT_THAT(variables, testing::ElementsAreArray(expected));
}

TEST(ServiceTest, WithoutServiceNothingStartsUntilAsked)
{
    Platform platform(
        {.startService = false, .serviceCommand = shell("echo run $$")});
    EXPECT_EQ(statusField(platform.ctl({"status"}), "service"), "not started");
    // No run exists that could end, so a very short wait is enough to see the failure.
    EXPECT_THROW(platform.waitExit(1ms), std::runtime_error);

    platform.startService();
    // Each run must have ended before the next start, since starting a running service is refused.
    EXPECT_EQ(platform.waitExit(deadline), 0);
    platform.startService();
    EXPECT_EQ(platform.waitExit(deadline), 0);

    std::vector<std::string> started;
    std::vector<std::string> printed;
    for (const auto& event : platform.events())
    {
        if (event.starts_with("service-started "))
        {
            started.push_back(event.substr(16));
        }
        if (event.starts_with("stdout run "))
        {
            printed.push_back(event.substr(11));
        }
    }
    // Fatal, because the two entries are indexed next.
    ASSERT_EQ(started.size(), 2u);
    EXPECT_NE(started[0], started[1]);
    // Each shell printed its own `$$`, so equal lists show that the logged PID is that of the
    // service process and not of some wrapper.
    EXPECT_EQ(printed, started);
}

TEST(ServiceTest, StartingARunningServiceFails)
{
    Platform platform({.serviceCommand = {"/bin/sleep", "infinity"}});
    // Caught by hand instead of with EXPECT_THROW, so that the message can be checked as well.
    try
    {
        platform.ctl({"service", "start"});
        FAIL() << "a second start succeeded";
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_THAT(e.what(), HasSubstr("already running"));
    }
}

TEST(ServiceTest, PlatformStaysUpAfterTheServiceExits)
{
    Platform platform({.serviceCommand = shell("exit 0")});
    EXPECT_EQ(platform.waitExit(deadline), 0);
    // The expected text is a 0, a backslash and an n, then a real newline: the newline in the
    // register's content is shown escaped, and the output ends with its own.
    EXPECT_EQ(platform.ctl({"reg", "sio29_status", "get"}), "0\\n\n");
    EXPECT_EQ(platform.runInside({"test", "-S", "/run/systemd/journal/socket"}),
              0);
}

TEST(ServiceTest, StopEndsServiceGroupAndDaemonsThenExitsZero)
{
    // The service's child must go too: the whole group is stopped.
    Platform platform(
        {.serviceCommand = shell("sleep infinity & echo $!; wait")});
    // waitEvent returns the event's index in events(), which the next statement uses to fetch the
    // line. The background sleep's PID follows "stdout ", seven characters.
    auto line = platform.waitEvent([](std::string_view event)
                                   { return event.starts_with("stdout "); },
                                   deadline);
    pid_t grandchild = std::stoi(platform.events().at(line).substr(7));
    // The PIDs are collected before the stop, as afterwards nobody is left to answer 'status'.
    auto status = platform.ctl({"status"});
    pid_t journald = std::stoi(statusField(status, "journald"));
    pid_t daemon = std::stoi(statusField(status, "dbus-daemon"));
    pid_t launcher = std::stoi(statusField(status, "launcher"));

    EXPECT_EQ(platform.stop(30s), 0);
    // The script sets no trap, so SIGTERM (15) ends the shell at once and SIGKILL is not needed.
    EXPECT_EQ(platform.events().back(), "killed 15");
    for (pid_t pid : {grandchild, journald, daemon, launcher})
    {
        EXPECT_TRUE(exitsWithin(pid, 5s)) << pid;
    }
}

TEST(ServiceTest, ServiceIgnoringTermIsKilled)
{
    Platform platform(
        {.serviceCommand =
             shell("trap '' TERM; echo armed; while :; do sleep 1; done")});
    // The line is printed after the trap is set. A stop sent earlier could meet the default action
    // of SIGTERM and end the run with "killed 15".
    platform.waitEvent(isLine("stdout armed"), deadline);
    EXPECT_EQ(platform.stop(30s), 0);
    EXPECT_EQ(platform.events().back(), "killed 9");
}

// The process of the connection that owns `name`; none while nobody does.
std::optional<pid_t> ownerPid(BusClient& bus, const char* name)
{
    try
    {
        auto reply = bus.call("org.freedesktop.DBus", "/org/freedesktop/DBus",
                              "org.freedesktop.DBus",
                              "GetConnectionUnixProcessID", "s", name);
        // The bus daemon replies with an unsigned 32-bit number, so it is read as one and only
        // then converted to pid_t.
        uint32_t pid = 0;
        if (bus_values::read(reply.get(), pid) < 0)
        {
            throw std::runtime_error("cannot decode the owner's PID");
        }
        return static_cast<pid_t>(pid);
    }
    catch (const BusError& e)
    {
        // Only this error means that the name is free. Another one, such as a lost connection,
        // must not pass for "no owner" and is thrown on.
        if (e.name != "org.freedesktop.DBus.Error.NameHasNoOwner")
        {
            throw;
        }
        return std::nullopt;
    }
}

// Every change of the service's name owner wakes the waits of `bus`.
void watchServiceOwner(BusClient& bus)
{
    // The first argument of NameOwnerChanged is the name concerned, so the arg0 filter keeps other
    // clients that come and go from waking the waits.
    bus.watch(std::string("type='signal',sender='org.freedesktop.DBus',"
                          "member='NameOwnerChanged',arg0='") +
              serviceBusName + "'");
}

auto isRunEnd()
{
    // Fits an event line and the "service" field of 'status' alike, since both give the end of a
    // run in the same words.
    return AnyOf(StartsWith("exit "), StartsWith("killed "));
}

struct StopCase
{
    const char* name;
    std::vector<std::string> command; // prints "up" once it runs
    // The expected end, both as the last event and as what 'status' says of the service
    // afterwards.
    std::string end;
};

class ServiceStopTest : public testing::TestWithParam<StopCase>
{
};

TEST_P(ServiceStopTest, StopAnswersOnceTheRunHasEnded)
{
    Platform platform({.serviceCommand = GetParam().command});
    platform.waitEvent(isLine("stdout up"), deadline);
    EXPECT_EQ(platform.ctl({"service", "stop"}), "stopped\n");
    // Logged before the answer.
    EXPECT_EQ(platform.events().back(), GetParam().end);
    EXPECT_EQ(statusField(platform.ctl({"status"}), "service"), GetParam().end);
    // A stop with nothing to stop is answered, not refused: ctl() would throw on a refusal.
    EXPECT_EQ(platform.ctl({"service", "stop"}), "not running\n");
}

// `exec` makes sleep the service process itself, which SIGTERM ends with 15. The second script
// ignores SIGTERM, so only SIGKILL (9) ends it.
INSTANTIATE_TEST_SUITE_P(
    Services, ServiceStopTest,
    testing::Values(
        StopCase{"TermEndsIt", shell("echo up; exec sleep infinity"),
                 "killed 15"},
        StopCase{"IgnoringTermIsKilledAfterTheGrace",
                 shell("trap '' TERM; echo up; while :; do sleep 1; done"),
                 "killed 9"}),
    [](const auto& info) { return info.param.name; });

TEST(ServiceCommandTest, RestartAndStopFollowTheRunOnTheBus)
{
    Platform platform;
    BusClient bus(platform.busAddress(), platform.deadlineScale());
    watchServiceOwner(bus);
    // An empty optional never equals a PID, so a name without an owner counts as not yet served.
    // The predicate refers to `bus`, which must outlive it.
    auto servedBy = [&bus](pid_t pid)
    { return [&bus, pid] { return ownerPid(bus, serviceBusName) == pid; }; };
    pid_t first = platform.servicePid();
    ASSERT_TRUE(bus.waitUntil(servedBy(first), deadline));

    auto restarted = platform.ctl({"service", "restart"});
    pid_t second = platform.servicePid();
    EXPECT_NE(second, first);
    EXPECT_EQ(restarted, "started running " + std::to_string(second) + "\n");
    auto events = platform.events();
    auto start = std::find(events.begin(), events.end(),
                           "service-started " + std::to_string(second));
    // Both checks are fatal: std::prev below needs an element before `start`, and `start` must
    // have been found.
    ASSERT_NE(start, events.begin());
    ASSERT_NE(start, events.end());
    // The first run had ended when the second started.
    EXPECT_THAT(*std::prev(start), isRunEnd());
    // Kept as an index because `events` is assigned anew below, which invalidates iterators into
    // it.
    auto secondRun = start - events.begin();
    EXPECT_TRUE(bus.waitUntil(servedBy(second), deadline));

    EXPECT_EQ(platform.ctl({"service", "stop"}), "stopped\n");
    auto end = statusField(platform.ctl({"status"}), "service");
    EXPECT_THAT(end, isRunEnd());
    events = platform.events();
    // Searches from the second start on, as the first run may have ended with the same words and
    // would satisfy the check by itself.
    EXPECT_THAT(std::vector(events.begin() + secondRun, events.end()),
                Contains(end));
    // The bus drops the name in its own time after the process ends, so this is waited for and not
    // checked once.
    EXPECT_TRUE(bus.waitUntil([&bus] { return !ownerPid(bus, serviceBusName); },
                              deadline));

    // With no run to end, a restart is simply a start and gives the same answer.
    restarted = platform.ctl({"service", "restart"});
    pid_t third = platform.servicePid();
    EXPECT_EQ(restarted, "started running " + std::to_string(third) + "\n");
    EXPECT_NE(third, second);
    EXPECT_TRUE(bus.waitUntil(servedBy(third), deadline));
}

// The platform's own stop waits for the same end, then answers the command.
TEST(ServiceCommandTest, AStopUnderWayIsAnsweredWhenThePlatformStops)
{
    Platform platform({.serviceCommand = shell(
                           "trap 'echo term' TERM; echo up; while :; do sleep "
                           "1; done")});
    platform.waitEvent(isLine("stdout up"), deadline);
    // Sends the request without waiting for its answer, which leaves the test free to stop the
    // platform meanwhile. The connection must stay open for the reply.
    auto connection = control::sendRequest(platform.dir(), {"service", "stop"});
    // The trap's output proves that the first stop has already signalled the service. The script
    // survives that, so the stop is still pending when the next one comes.
    platform.waitEvent(isLine("stdout term"), deadline);
    EXPECT_EQ(platform.stop(30s), 0);
    auto reply = control::decodeReply(control::readReply(connection));
    EXPECT_TRUE(reply.ok);
    EXPECT_EQ(reply.output, "stopped\n");
    EXPECT_EQ(platform.events().back(), "killed 9");
}

TEST(ServiceCommandTest, OtherWordsGetTheUsage)
{
    Platform platform({.startService = false});
    // One case each for a missing word, an unknown word and one word too many.
    for (const auto& words : std::vector<std::vector<std::string>>{
             {"service"}, {"service", "halt"}, {"service", "stop", "now"}})
    {
        try
        {
            platform.ctl(words);
            ADD_FAILURE() << testing::PrintToString(words) << " was taken";
        }
        catch (const std::runtime_error& e)
        {
            EXPECT_THAT(e.what(), HasSubstr("usage: velkorn-simctl service "))
                << testing::PrintToString(words);
        }
    }
    EXPECT_EQ(platform.ctl({"service", "stop"}), "not running\n");
}

// The --no-service example of sim/README.md does what it says.
TEST(ServiceCommandTest, TheNoServiceExampleEndsWithCoreBiosDone)
{
    Platform platform({.startService = false});
    BusClient bus(platform.busAddress(), platform.deadlineScale());
    // Its objects' publication and changes wake the wait below.
    bus.watch(std::string("type='signal',sender='") + serviceBusName + "'");
    // The host's state is set up before the service starts, so the service has to pick it up from
    // what it finds and not from a change.
    platform.ctl({"host", "state", "Running"});
    platform.ctl({"espi", "send", "0"});
    platform.ctl({"reg", "sio_status", "set", "1"});
    platform.startService();
    auto coreBiosDone = [&bus]
    {
        try
        {
            return bus.getProperty<bool>(
                serviceBusName, "/xyz/openbmc_project/misc/platform_state",
                "xyz.openbmc_project.State.Host.Misc", "CoreBiosDone");
        }
        catch (const BusError&)
        {
            return false; // not published yet
        }
    };
    EXPECT_TRUE(bus.waitUntil(coreBiosDone, deadline));
}

} // namespace
} // namespace sim
