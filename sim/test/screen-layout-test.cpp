/*
 * Checks the text lines of the live view without a terminal or a bus. Each test builds a
 * LiveState, feeds it changes through apply() in the order they would arrive, and has screen() lay
 * the state out for a given size and settings. The expectations then look for whole lines, or for
 * parts of them, in the result. Besides the content of the rows, they pin down what gives way when
 * the terminal is too short or too narrow. Order matters in the setup, since a later change of
 * service owner discards the objects known so far.
 */
#include "screen-layout.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

namespace sim::observe
{
namespace
{

using testing::Contains;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;

constexpr const char* address = "unix:path=/tmp/p/bus/system_bus_socket";
constexpr const char* mailboxInterface = "xyz.openbmc_project.Misc.Mailbox";
// Columns first, then rows: large enough that nothing is cut in the tests that look at content.
constexpr ScreenSize roomy{200, 60};
const PlatformPlaces places{.stateDir = "/tmp/p",
                            .busAddress = address,
                            .controlTool = "/opt/bin/velkorn-simctl"};
// Leaves the journal setting at its default, which shows records of priority info and above and
// hides debug ones.
constexpr ViewSettings withKeys{.keys = true};
constexpr ViewSettings withDebugRecords{.journal = JournalRecords::withDebug,
                                        .keys = true};

void apply(LiveState& state, Change change)
{
    state.apply(Update{Clock::now(), std::move(change)});
}

std::vector<std::string> screen(const LiveState& state, ScreenSize size = roomy,
                                const ViewSettings& settings = withKeys)
{
    return screenLines(state, places, settings, size);
}

// Register n holds n * 10, so a value on the screen tells which register it came from: 70 belongs
// to register 7 and 110 to register 11.
LiveState withMailbox(size_t registers)
{
    LiveState state(10);
    // The owner has to come before the registers, because a change of owner empties the mailbox
    // again.
    apply(state, ServiceOwner{":1.9"});
    for (size_t reg = 0; reg < registers; ++reg)
    {
        apply(state,
              PropertyChange{"mailbox/" + std::to_string(reg), mailboxInterface,
                             "Value", std::int64_t(reg * 10)});
    }
    return state;
}

// The lines that start with `prefix`.
std::vector<std::string> rowsOf(const std::vector<std::string>& lines,
                                const std::string& prefix)
{
    std::vector<std::string> rows;
    std::copy_if(lines.begin(), lines.end(), std::back_inserter(rows),
                 [&](const std::string& line)
                 { return line.starts_with(prefix); });
    return rows;
}

TEST(ScreenLayoutTest, ShowsThePlatformStateHostAndGpio)
{
    LiveState state(10);
    apply(state, ServiceOwner{":1.9"});
    // Applied in the opposite order to the one expected on the screen: the row follows a fixed
    // layout, not the order of arrival.
    apply(state, PropertyChange{"platform_state", "m", "CoreBiosDone", true});
    apply(state,
          PropertyChange{"platform_state", "m", "ESpiPlatformReset", false});
    apply(state, PropertyChange{"bios_update_handshake", "s",
                                "BiosUpdateHandshakeStatus", std::int64_t{5}});
    // The screen shows only the part after the last dot, here Running.
    apply(state, HostState{"xyz.openbmc_project.State.Host.HostState.Running"});
    // The level of the other switch is left out on purpose, so that its place must show a dash.
    apply(state, GpioLevel{"SEL_CPU1_I3C_DDR_SW", 1});
    apply(state, Synced{});
    auto lines = screen(state);

    EXPECT_EQ(lines.at(0), "velkorn live view");
    EXPECT_THAT(lines, Contains(std::string("bus       ") + address));
    EXPECT_THAT(lines,
                Contains("service   xyz.openbmc_project.Velkorn on :1.9"));
    EXPECT_THAT(lines, Contains("host      Running"));
    EXPECT_THAT(lines, Contains("platform  ESpiPlatformReset false   "
                                "CoreBiosDone      true"));
    // Not published yet.
    EXPECT_THAT(lines, Contains("          PostComplete      -       "
                                "dimmI3cSwitch     -"));
    EXPECT_THAT(lines, Contains("handshake BiosUpdateHandshakeStatus 5"));
    EXPECT_THAT(lines, Contains("gpio      SEL_CPU0_I3C_DDR_SW     -   "
                                "SEL_CPU1_I3C_DDR_SW     1"));
    // The hint is a command split over several lines with backslashes. It names register 3 as its
    // example even though this test published no mailbox registers.
    EXPECT_THAT(lines, Contains("  busctl set-property "
                                "xyz.openbmc_project.Velkorn \\"));
    EXPECT_THAT(lines, Contains("    /xyz/openbmc_project/misc/mailbox/3 \\"));
    EXPECT_THAT(lines,
                Contains("    xyz.openbmc_project.Misc.Mailbox Value y 42"));
}

TEST(ScreenLayoutTest, MailboxIsAGridOfEightInRegisterOrder)
{
    // Twelve registers give a full row of eight and a second row of four. The second row has no
    // label, so rowsOf() finds only the first one.
    auto lines = screen(withMailbox(12));
    EXPECT_THAT(
        rowsOf(lines, "mailbox"),
        ElementsAre("mailbox     0-7    0  10  20  30  40  50  60  70"));
    EXPECT_THAT(lines, Contains("           8-11   80  90 100 110"));
}

TEST(ScreenLayoutTest, LargeMailboxShowsItsFirstRegistersAndACount)
{
    // The grid ends after eight rows of eight, which is register 63. Of 70 registers that leaves
    // 70 - 64 = 6 for the count.
    auto lines = screen(withMailbox(70));
    EXPECT_THAT(lines, Contains(HasSubstr("56-63")));
    EXPECT_THAT(lines, Not(Contains(HasSubstr("64-"))));
    EXPECT_THAT(lines, Contains(HasSubstr("... 6 more")));
}

TEST(ScreenLayoutTest, ANewServiceOwnerStartsWithoutTheOldObjects)
{
    auto state = withMailbox(4);
    // An empty owner name means that the service has left the bus, and its four registers must go
    // with it.
    apply(state, ServiceOwner{""});
    auto lines = screen(state);
    EXPECT_THAT(lines, Contains("mailbox   no registers published"));
    EXPECT_THAT(
        lines,
        Contains("service   xyz.openbmc_project.Velkorn not on the bus"));
}

TEST(ScreenLayoutTest, RemovedInterfaceTakesItsPropertiesAlong)
{
    auto state = withMailbox(2);
    apply(state, InterfaceRemoved{"mailbox/1", mailboxInterface});
    EXPECT_EQ(state.property("mailbox/1", "Value"), std::nullopt);
    EXPECT_EQ(state.property("mailbox/0", "Value"), BusValue{std::int64_t{0}});
    // The range in front of the row shrinks with the registers that are left, down to 0-0 for a
    // single one.
    EXPECT_THAT(screen(state), Contains("mailbox     0-0    0"));
}

TEST(ScreenLayoutTest, TellsTheStateDirectoryAndTheLineThatReachesIt)
{
    LiveState state(10);
    // Right under the title, kept on the shortest screen.
    EXPECT_THAT(screen(state, {200, 3}),
                ElementsAre("velkorn live view (loading)", "dir       /tmp/p",
                            "simctl    /opt/bin/velkorn-simctl --dir /tmp/p"));
}

// The journal rows of a screen, without their time.
std::vector<std::string> journalRows(const std::vector<std::string>& lines)
{
    std::vector<std::string> rows;
    for (const auto& line : rowsOf(lines, "  "))
    {
        constexpr std::string_view time = "  00:00:00.000 ";
        // Other indented rows, such as those of the busctl hint, start with two spaces as well.
        // The colons of the time at positions 4 and 7 tell the journal rows apart, and the length
        // is checked first so that both positions exist.
        if (line.size() > time.size() && line[4] == ':' && line[7] == ':')
        {
            rows.push_back(line.substr(time.size()));
        }
    }
    return rows;
}

TEST(ScreenLayoutTest, JournalKeepsTheLatestRecordsThatFit)
{
    // The limit of ten makes the state drop records 0 and 1 of the twelve applied below.
    LiveState state(10);
    for (int i = 0; i < 12; ++i)
    {
        // The priorities run from 0 to 7 and start again, so record 7 is a debug record and record
        // 11 has 11 % 8 = 3, which is err.
        apply(state, JournalEntry{i % 8, "record " + std::to_string(i), {}});
    }
    auto lines = screen(state, roomy, withDebugRecords);
    EXPECT_EQ(journalRows(lines).size(), 10U);
    // The closing quote is part of the search, as "record 1 alone would also match records 10 and
    // 11.
    EXPECT_THAT(lines, Not(Contains(HasSubstr("\"record 1\""))));
    EXPECT_THAT(lines, Contains(HasSubstr("debug   \"record 7\"")));
    EXPECT_THAT(lines, Contains(HasSubstr("err     \"record 11\"")));

    // A short terminal: only the newest records, the screen's height kept.
    auto full = lines.size();
    // Seven rows fewer cost seven records: of 2 to 11 only 9, 10 and 11 stay, and the rows around
    // the journal are kept.
    ScreenSize shortScreen{200, full - 7};
    auto fewer = screen(state, shortScreen, withDebugRecords);
    EXPECT_EQ(fewer.size(), full - 7);
    EXPECT_THAT(fewer, Contains(HasSubstr("\"record 11\"")));
    EXPECT_THAT(fewer, Contains(HasSubstr("\"record 9\"")));
    EXPECT_THAT(fewer, Not(Contains(HasSubstr("\"record 8\""))));
}

struct JournalFilterCase
{
    const char* name;
    ViewSettings settings;
    // The journal rows, the journal's heading and the last line.
    std::vector<std::string> rows;
    std::string heading;
    std::string keyLine;
};

class JournalFilterTest : public testing::TestWithParam<JournalFilterCase>
{
};

// Informational records between the one-per-second debug records of a
// poll: the debug ones do not push them off the screen.
TEST_P(JournalFilterTest, ShowsTheRecordsOfItsPrioritiesAndSaysWhichKeyDoesWhat)
{
    // Room for three records, fewer than the five debug records of the loop below. If all
    // priorities shared that room, "started" and "failed" would be gone by the end. With debug
    // records shown, the latest three of all are expected instead: poll 3, poll 4 and "switched".
    LiveState state(3);
    apply(state, JournalEntry{6, "started", {}});
    // Extra fields follow the quoted message as NAME=value.
    apply(state, JournalEntry{3, "failed", {{"ERROR", "EIO"}}});
    for (int i = 0; i < 5; ++i)
    {
        apply(state, JournalEntry{7, "poll " + std::to_string(i), {}});
    }
    apply(state, JournalEntry{5, "switched", {{"CPU_ID", "1"}}});
    auto lines = screen(state, roomy, GetParam().settings);
    EXPECT_EQ(journalRows(lines), GetParam().rows);
    EXPECT_THAT(lines, Contains(GetParam().heading));
    EXPECT_EQ(lines.back(), GetParam().keyLine);
}

// The last case uses default settings, where keys are off. It expects the same records as the
// first one, but no mention of the d key, which would do nothing there.
INSTANTIATE_TEST_SUITE_P(
    Settings, JournalFilterTest,
    testing::Values(
        JournalFilterCase{
            "InfoAndAboveByDefault",
            withKeys,
            {"info    \"started\"", "err     \"failed\" ERROR=EIO",
             "notice  \"switched\" CPU_ID=1"},
            "journal   latest records of the service, info and above",
            "d: show debug records   Ctrl-C: quit"},
        JournalFilterCase{"DebugTooAfterTheKey",
                          withDebugRecords,
                          {"debug   \"poll 3\"", "debug   \"poll 4\"",
                           "notice  \"switched\" CPU_ID=1"},
                          "journal   latest records of the service, debug too",
                          "d: hide debug records   Ctrl-C: quit"},
        JournalFilterCase{
            "NoKeyNamedWithoutKeys",
            {},
            {"info    \"started\"", "err     \"failed\" ERROR=EIO",
             "notice  \"switched\" CPU_ID=1"},
            "journal   latest records of the service, info and above",
            "Ctrl-C: quit"}),
    [](const auto& info) { return info.param.name; });

TEST(ScreenLayoutTest, ShortScreenKeepsRecordsRatherThanTheHint)
{
    LiveState state(10);
    for (int i = 0; i < 5; ++i)
    {
        apply(state, JournalEntry{6, "record " + std::to_string(i), {}});
    }
    auto full = screen(state);
    // Makes sure the hint is there on the full screen, since its absence below would otherwise
    // prove nothing.
    ASSERT_THAT(full, Contains(HasSubstr("busctl")));
    // With the hint only two records would fit: it goes, and all five do.
    ScreenSize shortScreen{200, full.size() - 3};
    auto lines = screen(state, shortScreen);
    EXPECT_THAT(lines, Not(Contains(HasSubstr("busctl"))));
    EXPECT_THAT(lines, Contains(HasSubstr("\"record 0\"")));
    EXPECT_THAT(lines, Contains(HasSubstr("\"record 4\"")));
    EXPECT_EQ(lines.back(), "d: show debug records   Ctrl-C: quit");
}

TEST(ScreenLayoutTest, NoLineIsWiderThanTheScreen)
{
    // A full mailbox row takes 48 columns, so at a width of 40 the grid has to be cut as well as
    // the long message.
    auto state = withMailbox(16);
    apply(state, JournalEntry{6, std::string(300, 'x'), {}});
    ScreenSize narrow{40, 60};
    for (const auto& line : screen(state, narrow))
    {
        EXPECT_LE(line.size(), 40U) << line;
    }
}

TEST(ScreenLayoutTest, HeaderSaysWhileLoadingAndOnceStopped)
{
    LiveState state(10);
    EXPECT_EQ(screen(state).at(0), "velkorn live view (loading)");
    apply(state, Synced{});
    // Comes after Synced, so the title goes from loading to stopped and does not fall back to the
    // plain one.
    apply(state, Stopped{});
    EXPECT_EQ(screen(state).at(0), "velkorn live view (the platform stopped)");
}

} // namespace
} // namespace sim::observe
