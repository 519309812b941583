/*
 * Tests the boot steps' names, the parsing of delays and the table of delays per step. Names must
 * survive a round trip through stepName() and parseStep(), and delays are whole milliseconds from
 * 0 to 24 hours. An unknown name yields nullopt, whereas a bad delay throws std::invalid_argument.
 */
#include "host/boot-timings.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>

namespace sim::host_boot
{
namespace
{

using namespace std::chrono_literals;

// Kept in walk order, which the describe() test relies on. If stepCount grows without a new entry
// here, the array still compiles and its last element is the zero value of Step.
constexpr std::array<Step, stepCount> allSteps = {
    Step::resetAssert,  Step::resetRelease, Step::coreBiosDone,
    Step::postComplete, Step::dimmSwitchOn, Step::dimmSwitchOff,
    Step::mailboxWrite, Step::powerOff};

TEST(BootStepTest, NamesAreTheControlToolsInWalkOrder)
{
    EXPECT_EQ(stepNames(), "reset-assert reset-release core-bios-done "
                           "post-complete dimm-switch-on dimm-switch-off "
                           "mailbox-write power-off");
    for (auto step : allSteps)
    {
        EXPECT_EQ(parseStep(stepName(step)), step) << stepName(step);
    }
}

TEST(BootStepTest, UnknownNamesAreNoSteps)
{
    // Near misses show that the match is exact: a prefix, other case, an underscore for the hyphen
    // and a trailing blank all fail.
    for (const char* name : {"", "reset", "Reset-Assert", "reset_assert",
                             "post-complete ", "booted", "off"})
    {
        EXPECT_EQ(parseStep(name), std::nullopt) << name;
    }
}

struct DelayCase
{
    const char* text;
    Delay delay;
};

class DelayTest : public testing::TestWithParam<DelayCase>
{
};

TEST_P(DelayTest, IsParsedAsMilliseconds)
{
    EXPECT_EQ(parseDelay(GetParam().text), GetParam().delay);
}

// Both ends of the range are accepted: 0, and 24 * 3600 * 1000 = 86400000 ms.
INSTANTIATE_TEST_SUITE_P(Values, DelayTest,
                         testing::Values(DelayCase{"0", 0ms},
                                         DelayCase{"1", 1ms},
                                         DelayCase{"1500", 1500ms},
                                         DelayCase{"86400000", 24h}));

class BadDelayTest : public testing::TestWithParam<const char*>
{
};

TEST_P(BadDelayTest, IsRefused)
{
    EXPECT_THROW(parseDelay(GetParam()), std::invalid_argument);
}

// 86400001 is one past the upper end, and the twenty-digit number does not fit in 64 bits. The
// others are empty or carry a sign, a fraction, a unit, a blank or a hex prefix.
INSTANTIATE_TEST_SUITE_P(Values, BadDelayTest,
                         testing::Values("", "-1", "+5", "1.5", "5ms", " 5",
                                         "86400001", "99999999999999999999",
                                         "0x10"));

TEST(TimingsTest, DefaultsReachPostCompleteWithinFourSeconds)
{
    Timings timings;
    // Bounds the sum only, so single defaults may shift as long as the total stays between 2 and 4
    // seconds.
    auto toPost =
        timings.of(Step::resetAssert) + timings.of(Step::resetRelease) +
        timings.of(Step::coreBiosDone) + timings.of(Step::postComplete);
    EXPECT_GE(toPost, 2s);
    EXPECT_LE(toPost, 4s);
    // The DIMM wire stays up longer than the service's one-second poll.
    EXPECT_GT(timings.of(Step::dimmSwitchOff), 1s);
    EXPECT_GT(timings.of(Step::mailboxWrite), 0ms);
}

TEST(TimingsTest, SetChangesOnlyItsStep)
{
    Timings timings;
    // An untouched instance serves as the reference, so the test need not repeat the default
    // values.
    const Timings defaults;
    timings.set(Step::coreBiosDone, 7ms);
    for (auto step : allSteps)
    {
        EXPECT_EQ(timings.of(step),
                  step == Step::coreBiosDone ? 7ms : defaults.of(step))
            << stepName(step);
    }
}

TEST(TimingsTest, SetRefusesDelaysOutOfRange)
{
    Timings timings;
    EXPECT_THROW(timings.set(Step::powerOff, -1ms), std::invalid_argument);
    // One millisecond above longestDelay is the first value refused at that end.
    EXPECT_THROW(timings.set(Step::powerOff, longestDelay + 1ms),
                 std::invalid_argument);
    // The refused calls must leave the stored delay as it was.
    EXPECT_EQ(timings.of(Step::powerOff), Timings().of(Step::powerOff));
}

TEST(TimingsTest, DescribeListsEveryStepWithItsDelay)
{
    Timings timings;
    timings.set(Step::resetAssert, 0ms);
    timings.set(Step::mailboxWrite, 12ms);
    std::string expected;
    for (auto step : allSteps)
    {
        // Built from of(), so the expected text follows the defaults of the steps not set here.
        expected += std::string(stepName(step)) + " " +
                    std::to_string(timings.of(step).count()) + "\n";
    }
    EXPECT_EQ(timings.describe(), expected);
    EXPECT_THAT(timings.describe(),
                testing::StartsWith("reset-assert 0\nreset-release "));
    // The newlines on both sides make this match a whole line, not the end of another name or the
    // start of a longer number.
    EXPECT_THAT(timings.describe(), testing::HasSubstr("\nmailbox-write 12\n"));
}

} // namespace
} // namespace sim::host_boot
