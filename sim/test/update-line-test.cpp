/*
 * Pins down the exact text of the observer's output: a clock stamp followed by one line for each
 * kind of change, and the layout of journal records. The tests are tables of input and expected
 * text, fed with a fixed time so that the stamp is known. They share a fixture that fixes the time
 * zone before the first of them runs; the priority names need no clock and stand outside it.
 */
#include "update-line.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace sim::observe
{
namespace
{

using namespace std::chrono_literals;

// 2024-01-02 12:34:56.789 UTC.
const Clock::time_point sampleTime = Clock::time_point(1704198896s + 789ms);

class UpdateLineTest : public testing::Test
{
  protected:
    // The expected stamps are UTC while the zone comes from the environment, so TZ is set for the
    // whole suite; tzset makes the C library take up the new value.
    static void SetUpTestSuite()
    {
        ::setenv("TZ", "UTC", 1);
        ::tzset();
    }
};

struct LineCase
{
    Change change;
    // The text after the stamp, which the loop puts in front.
    std::string expected;
};

TEST_F(UpdateLineTest, EachChangeReadsAsOneLine)
{
    // The rows fix the shortening rules: a host state keeps what follows its last dot, so
    // "...HostState.Running" reads Running, one without a dot stays whole, and an empty one reads
    // unknown. A property line leaves the interface out, while a removal names it. Control
    // characters come out as visible escapes, a tab as \x09, which keeps a change on one line.
    const LineCase cases[] = {
        {ServiceOwner{":1.7"}, "bus service up :1.7"},
        {ServiceOwner{""}, "bus service gone"},
        {PropertyChange{"platform_state", "xyz.openbmc_project.State.Host.Misc",
                        "CoreBiosDone", true},
         "bus platform_state CoreBiosDone true"},
        {PropertyChange{"mailbox/3", "xyz.openbmc_project.Misc.Mailbox",
                        "Value", std::int64_t{42}},
         "bus mailbox/3 Value 42"},
        {PropertyChange{"x", "i", "Name", std::string("a \"b\"\n")},
         R"(bus x Name "a "b"\n")"},
        {InterfaceRemoved{"mailbox/3", "xyz.openbmc_project.Misc.Mailbox"},
         "bus mailbox/3 removed xyz.openbmc_project.Misc.Mailbox"},
        {HostState{"xyz.openbmc_project.State.Host.HostState.Running"},
         "host CurrentHostState Running"},
        {HostState{"Quiesced"}, "host CurrentHostState Quiesced"},
        {HostState{""}, "host CurrentHostState unknown"},
        {JournalEntry{6, "ESpiPlatformReset", {}},
         "journal 6 \"ESpiPlatformReset\""},
        {JournalEntry{3,
                      "Failed\tto read",
                      {{"TRANSACTION_ID", "12"}, {"GPIO_NAME", "A\\B"}}},
         "journal 3 \"Failed\\x09to read\" TRANSACTION_ID=12 "
         "GPIO_NAME=A\\\\B"},
        {GpioLevel{"SEL_CPU0_I3C_DDR_SW", 1}, "gpio SEL_CPU0_I3C_DDR_SW 1"},
        {Synced{}, "synced"},
        {Stopped{}, "platform stopped"},
    };
    for (const auto& [change, expected] : cases)
    {
        EXPECT_EQ(updateLine(Update{sampleTime, change}),
                  "12:34:56.789 " + expected);
    }
}

TEST_F(UpdateLineTest, JournalRecordLinesUpItsMessageAfterThePriority)
{
    // The priority name fills seven columns, the length of "warning", before a separating space:
    // "info" gets four spaces and "12" six, so the messages start in the same column.
    const std::pair<JournalEntry, const char*> cases[] = {
        {{6, "Mailbox interface added", {{"REGISTER", "3"}, {"VALUE", "0x0"}}},
         "info    \"Mailbox interface added\" REGISTER=3 VALUE=0x0"},
        {{4, "a\tb", {}}, "warning \"a\\x09b\""},
        {{7, "poll", {}}, "debug   \"poll\""},
        {{12, "odd", {}}, "12      \"odd\""},
    };
    for (const auto& [entry, expected] : cases)
    {
        EXPECT_EQ(journalRecordLine(sampleTime, entry),
                  std::string("12:34:56.789 ") + expected);
    }
}

TEST_F(UpdateLineTest, ClockShowsMillisecondsWithLeadingZeros)
{
    // 1704171605 is 18005 seconds past midnight UTC, that is 05:00:05, and 7 ms must be padded to
    // 007.
    EXPECT_EQ(clockText(Clock::time_point(1704171605s + 7ms)), "05:00:05.007");
}

TEST(PriorityNameTest, NamesTheSyslogLevels)
{
    // Values on both sides of the range 0 to 7 are tried: 8 and -1 have no name and come out as
    // their number.
    const std::pair<int, const char*> cases[] = {
        {0, "emerg"}, {3, "err"}, {4, "warning"}, {6, "info"},
        {7, "debug"}, {8, "8"},   {-1, "-1"},
    };
    for (const auto& [priority, name] : cases)
    {
        EXPECT_EQ(priorityName(priority), name) << priority;
    }
}

} // namespace
} // namespace sim::observe
