#include "bus-client.hpp"
#include "piped-process.hpp"
#include "platform.hpp"
#include "process.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <functional>
#include <sstream>
#include <string_view>

namespace sim
{
namespace
{

using namespace std::chrono_literals;
using testing::Contains;
using testing::HasSubstr;
using testing::Not;

constexpr auto deadline = 10s;

// The text after a line's "HH:MM:SS.mmm " time, or "" if it has none;
// without the "\r" that ends a line on a terminal.
std::string afterTime(std::string_view line)
{
    if (line.ends_with('\r'))
    {
        line.remove_suffix(1);
    }
    constexpr std::string_view shape = "00:00:00.000 ";
    if (line.size() < shape.size())
    {
        return "";
    }
    for (size_t i = 0; i < shape.size(); ++i)
    {
        bool digit = std::isdigit(static_cast<unsigned char>(line[i])) != 0;
        if (shape[i] == '0' ? !digit : line[i] != shape[i])
        {
            return "";
        }
    }
    return std::string(line.substr(shape.size()));
}

// A line whose text after its time is `expected`, or starts with it and
// goes on with more words (a journal record's fields).
std::function<bool(std::string_view)> lineOf(const std::string& expected)
{
    return [expected](std::string_view line)
    {
        auto text = afterTime(line);
        // The added space stops at a word's end: expecting "Value 4" does not accept "Value 42".
        return text == expected || text.starts_with(expected + " ");
    };
}

// velkorn-simctl COMMAND on `platform`, followed until the state it found
// has been printed.
std::unique_ptr<PipedProcess>
observe(Platform& platform, const std::string& command,
        const std::optional<PseudoTerminal>& terminal = std::nullopt)
{
    auto process = std::make_unique<PipedProcess>(
        std::vector<std::string>{SIM_CTL_PATH, "--dir", platform.dir(),
                                 command},
        terminal);
    process->waitLine(lineOf("synced"), deadline);
    return process;
}

int stopWith(PipedProcess& process, int signo)
{
    process.signal(signo);
    return process.wait(deadline);
}

struct WatchCase
{
    const char* name;
    // Changes something on the platform that `watch` follows.
    std::function<void(Platform&, PipedProcess& watch)> act;
    std::string expected;
};

void setMailboxOnBus(Platform& platform, PipedProcess& watch)
{
    // Once the service has published the register, before or after the
    // watch began.
    watch.waitLineSinceStart(lineOf("bus mailbox/5 Value 0"), deadline);
    // Writes the property straight over D-Bus instead of through simctl. The value travels as a
    // variant holding one byte, type "y".
    BusClient bus(platform.busAddress());
    bus.call("xyz.openbmc_project.Velkorn",
             "/xyz/openbmc_project/misc/mailbox/5",
             "org.freedesktop.DBus.Properties", "Set", "ssv",
             "xyz.openbmc_project.Misc.Mailbox", "Value", "y", 7);
}

// Only stores the words; the command is sent when the test calls the result. This matters because
// watchCases is built before any platform exists.
std::function<void(Platform&, PipedProcess&)> ctl(std::vector<std::string> args)
{
    return [args = std::move(args)](Platform& platform, PipedProcess&)
    { platform.ctl(args); };
}

// Two cases send the same eSPI byte and look for different traces of it, one on the bus and one in
// the journal.
const WatchCase watchCases[] = {
    {"MailboxHostWrite", ctl({"mbox", "host-write", "3", "42"}),
     "bus mailbox/3 Value 42"},
    {"MailboxSetOnBus", setMailboxOnBus, "bus mailbox/5 Value 7"},
    {"PlatformResetProperty", ctl({"espi", "send", "1"}),
     "bus platform_state ESpiPlatformReset true"},
    {"JournalRecord", ctl({"espi", "send", "1"}),
     "journal 6 \"ESpiPlatformReset\""},
    {"SelectLine", ctl({"gpio", "set", "SEL_CPU0_I3C_DDR_SW", "1"}),
     "gpio SEL_CPU0_I3C_DDR_SW 1"},
    {"VirtualWire", ctl({"gpio", "set", "VW_FM_BIOS_POST_CMPLT_N", "0"}),
     "gpio VW_FM_BIOS_POST_CMPLT_N 0"},
    {"HostState", ctl({"host", "state", "Running"}),
     "host CurrentHostState Running"},
};

// GoogleTest finds this by argument type and shows the case's name in messages instead of its raw
// bytes.
void PrintTo(const WatchCase& watchCase, std::ostream* out)
{
    *out << watchCase.name;
}

class WatchTest : public testing::TestWithParam<WatchCase>
{
};

TEST_P(WatchTest, PrintsTheChangeAsItHappens)
{
    Platform platform;
    auto watch = observe(platform, "watch");
    // Nothing before the change shows it.
    EXPECT_THAT(watch->lines(),
                Not(Contains(testing::Truly(lineOf(GetParam().expected)))));
    // Comes after the check above, so the line waited for next can only be due to this change.
    GetParam().act(platform, *watch);
    watch->waitLine(lineOf(GetParam().expected), deadline);
    EXPECT_EQ(stopWith(*watch, SIGTERM), 0);
}

INSTANTIATE_TEST_SUITE_P(Changes, WatchTest, testing::ValuesIn(watchCases),
                         [](const auto& info) { return info.param.name; });

// Without the service, which would drive the select lines itself.
TEST(WatchStartTest, PrintsTheStateFoundBeforeSynced)
{
    Platform platform({.startService = false});
    platform.ctl({"gpio", "set", "VW_DIMM_I3C_SWITCH", "1"});
    platform.ctl({"gpio", "set", "SEL_CPU1_I3C_DDR_SW", "1"});
    platform.ctl({"host", "state", "Running"});
    // Started after the changes, so they must appear as state already found. Lines that were never
    // touched are expected too, as is the absence of the service.
    auto watch = observe(platform, "watch");
    const auto& found = watch->lines();
    for (const auto* expected :
         {"gpio SEL_CPU0_I3C_DDR_SW 0", "gpio SEL_CPU1_I3C_DDR_SW 1",
          "gpio VW_DIMM_I3C_SWITCH 1", "gpio VW_FM_BIOS_POST_CMPLT_N 1",
          "host CurrentHostState Running", "bus service gone"})
    {
        EXPECT_THAT(found, Contains(testing::Truly(lineOf(expected))))
            << expected;
    }
    EXPECT_EQ(stopWith(*watch, SIGINT), 0);
}

TEST(WatchStartTest, FollowsTheServiceAcrossARestart)
{
    Platform platform;
    BusClient bus(platform.busAddress());
    auto watch = observe(platform, "watch");
    platform.ctl({"mbox", "host-write", "2", "9"});
    watch->waitLine(lineOf("bus mailbox/2 Value 9"), deadline);
    // The bus gives each connection a new unique name, so the old one must not appear in the line
    // for the restarted service.
    auto firstOwner = bus.nameOwner("xyz.openbmc_project.Velkorn");

    ::kill(platform.servicePid(), SIGTERM);
    // The launcher must have seen the end first, as it refuses to start a service that is still
    // running. Either way of ending on SIGTERM is accepted.
    platform.waitEvent(
        [](std::string_view event)
        { return event.starts_with("killed ") || event.starts_with("exit "); },
        deadline);
    watch->waitLine(lineOf("bus service gone"), deadline);
    platform.startService();
    auto up = watch->waitLine(lineOf("bus service up"), deadline);
    EXPECT_THAT(up, Not(HasSubstr(firstOwner)));
    // The new run's objects are loaded: the register kept its value.
    watch->waitLine(lineOf("bus mailbox/2 Value 9"), deadline);
    EXPECT_EQ(stopWith(*watch, SIGTERM), 0);
}

TEST(WatchStartTest, EndsWhenThePlatformStops)
{
    Platform platform;
    auto watch = observe(platform, "watch");
    // No signal goes to the watch here: it must notice the stop, say so and exit with 0 by itself.
    EXPECT_EQ(platform.stop(30s), 0);
    watch->waitLine(lineOf("platform stopped"), deadline);
    EXPECT_EQ(watch->wait(deadline), 0);
}

// Where the view cannot redraw in place: no terminal, or one whose TERM
// terminfo cannot drive.
struct PlainViewCase
{
    const char* name;
    std::optional<PseudoTerminal> terminal;
};

void PrintTo(const PlainViewCase& plainCase, std::ostream* out)
{
    *out << plainCase.name;
}

class PlainViewTest : public testing::TestWithParam<PlainViewCase>
{
};

TEST_P(PlainViewTest, PrintsPlainLines)
{
    Platform platform;
    auto view = observe(platform, "view", GetParam().terminal);
    platform.ctl({"mbox", "host-write", "3", "42"});
    view->waitLine(lineOf("bus mailbox/3 Value 42"), deadline);
    EXPECT_EQ(stopWith(*view, SIGTERM), 0);
    for (const auto& line : view->lines())
    {
        EXPECT_THAT(line, Not(HasSubstr("\x1b"))) << line;
        EXPECT_NE(afterTime(line), "") << line;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Outputs, PlainViewTest,
    testing::Values(
        PlainViewCase{"Pipe", std::nullopt},
        PlainViewCase{"TermUnset", PseudoTerminal{.type = std::nullopt}},
        PlainViewCase{"TermUnknown",
                      PseudoTerminal{.type = "velkorn-no-such-terminal"}},
        PlainViewCase{"DumbTerminal", PseudoTerminal{.type = "dumb"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The terminal's own controls: an alternate screen and a hidden cursor
// where it has them, and a redraw in place without them too.
struct RedrawCase
{
    const char* type;
    bool alternateScreenAndHiddenCursor;
};

void PrintTo(const RedrawCase& redrawCase, std::ostream* out)
{
    *out << redrawCase.type;
}

class RedrawViewTest : public testing::TestWithParam<RedrawCase>
{
};

TEST_P(RedrawViewTest, RedrawsInPlaceWithTheTerminalsControls)
{
    Platform platform;
    PipedProcess view(
        {SIM_CTL_PATH, "--dir", platform.dir(), "view"},
        PseudoTerminal{.columns = 160, .rows = 50, .type = GetParam().type});
    auto screen = [&](const std::string& text)
    {
        return [text](std::string_view line)
        { return line.find(text) != std::string_view::npos; };
    };
    view.waitLine(screen("dir       " + platform.dir()), deadline);
    platform.ctl({"mbox", "host-write", "3", "42"});
    // Registers 0-7, the fourth changed.
    view.waitLine(screen("0-7    0   0   0  42"), deadline);
    EXPECT_EQ(stopWith(view, SIGTERM), 0);
    auto printed = [&](std::string_view control)
    {
        return std::any_of(view.lines().begin(), view.lines().end(),
                           [control](const std::string& line)
                           { return line.find(control) != std::string::npos; });
    };
    const bool expected = GetParam().alternateScreenAndHiddenCursor;
    EXPECT_EQ(printed("\x1b[?1049h"), expected);
    EXPECT_EQ(printed("\x1b[?25l"), expected);
    // Back to line editing and echo.
    EXPECT_EQ(view.terminalSettings().c_lflag & (ECHO | ICANON),
              static_cast<tcflag_t>(ECHO | ICANON));
}

INSTANTIATE_TEST_SUITE_P(Terminals, RedrawViewTest,
                         testing::Values(RedrawCase{"xterm", true},
                                         RedrawCase{"vt100", false}),
                         [](const auto& info)
                         { return std::string(info.param.type); });

// `velkorn-simctl journal`: the service's records as the view lists them,
// "PRIORITY  "MESSAGE" FIELD=VALUE..." after the time.
const std::string mailboxRecord =
    "info    \"Mailbox interface added\" REGISTER=3 VALUE=0x0";

auto isServiceRecord(Platform& platform, const std::string& message)
{
    return [&platform, message](const Platform::JournalRecord& record)
    {
        return record.field("MESSAGE") == message &&
               record.field("_PID") == std::to_string(platform.servicePid());
    };
}

// The text after the time of each line `velkorn-simctl journal` prints.
std::vector<std::string> journalCommand(Platform& platform)
{
    auto result = runProcess({SIM_CTL_PATH, "--dir", platform.dir(), "journal"},
                             environmentWith({}));
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    std::vector<std::string> texts;
    std::istringstream lines(result.out);
    for (std::string line; std::getline(lines, line);)
    {
        texts.push_back(afterTime(line));
        EXPECT_NE(texts.back(), "") << line;
    }
    return texts;
}

TEST(JournalCommandTest, PrintsTheServicesRecordsWithTheirFieldsDebugToo)
{
    Platform platform;
    // Once the service has seen the host off, a running host makes it poll
    // its wires: a debug record each second.
    platform.waitJournal(
        [](const Platform::JournalRecord& record)
        { return record.field("MESSAGE").starts_with("PowerStatus = off"); },
        deadline);
    platform.ctl({"host", "state", "Running"});
    auto debug =
        platform.waitJournal([](const Platform::JournalRecord& record)
                             { return record.field("PRIORITY") == "7"; },
                             deadline);
    platform.waitJournal([](const Platform::JournalRecord& record)
                         { return record.field("REGISTER") == "3"; },
                         deadline);

    auto texts = journalCommand(platform);
    // Exactly its own fields: CODE_*, _PID and the like are left out.
    EXPECT_THAT(texts, Contains(mailboxRecord));
    EXPECT_THAT(texts, Contains(testing::StartsWith(
                           "debug   \"" + debug.field("MESSAGE") + "\"")));
    // journald's own records are not the service's.
    EXPECT_THAT(texts, Not(Contains(HasSubstr("Journal started"))));
}

TEST(JournalCommandTest, PrintsTheRecordsOfEveryRunOfTheService)
{
    Platform platform;
    const std::string sized = "Mailbox size: 16";
    platform.waitJournal(isServiceRecord(platform, sized), deadline);
    ::kill(platform.servicePid(), SIGTERM);
    platform.waitEvent(
        [](std::string_view event)
        { return event.starts_with("killed ") || event.starts_with("exit "); },
        deadline);
    platform.startService();
    platform.waitJournal(isServiceRecord(platform, sized), deadline);

    auto texts = journalCommand(platform);
    EXPECT_EQ(
        std::count(texts.begin(), texts.end(), "info    \"" + sized + "\""), 2);
}

// A line whose text after its time starts with `text`.
std::function<bool(std::string_view)> recordLine(const std::string& text)
{
    return [text](std::string_view line)
    { return afterTime(line).starts_with(text); };
}

TEST(JournalCommandTest, FollowPrintsARecordThatArrivesAfterItStarted)
{
    Platform platform;
    PipedProcess follow(
        {SIM_CTL_PATH, "--dir", platform.dir(), "journal", "--follow"});
    // The service's start, from the journal so far or as it came.
    follow.waitLine(recordLine(mailboxRecord), deadline);
    const std::string reset = "info    \"ESpiPlatformReset\"";
    EXPECT_THAT(follow.lines(),
                Not(Contains(testing::Truly(recordLine(reset)))));

    platform.ctl({"espi", "send", "1"});
    follow.waitLine(recordLine(reset), deadline);
    EXPECT_EQ(stopWith(follow, SIGTERM), 0);
}

TEST(JournalCommandTest, FollowEndsWhenThePlatformStops)
{
    Platform platform;
    PipedProcess follow(
        {SIM_CTL_PATH, "--dir", platform.dir(), "journal", "--follow"});
    // Once it prints a record it observes the whole platform.
    follow.waitLine(recordLine(mailboxRecord), deadline);
    EXPECT_EQ(platform.stop(30s), 0);
    EXPECT_EQ(follow.wait(deadline), 0);
}

TEST(WatchFailureTest, FailsWithoutAPlatform)
{
    PipedProcess watch({SIM_CTL_PATH, "--dir", "/nonexistent", "watch"});
    // A missing platform directory must end the command with status 1 and no printed line, instead
    // of leaving it waiting.
    EXPECT_EQ(watch.wait(deadline), 1);
    EXPECT_TRUE(watch.lines().empty());
}

} // namespace
} // namespace sim
