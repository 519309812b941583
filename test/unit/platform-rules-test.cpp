/*
 * Checks three decision rules with tables of cases: whether a host state string means running,
 * what one status poll means for a bounded wait, and which way to drive a switch. Each table feeds
 * a parameterised fixture whose single test compares the rule's answer with the expected value in
 * the row. One further test repeats the poll rule until it stops waiting, which ties the
 * single-step rows to the length of the whole window.
 */
#include "platform-rules.hpp"

#include <gtest/gtest.h>

#include <string>

namespace
{

struct PowerCase
{
    // Becomes the suffix of the generated test name, so it must be unique within the table and
    // hold only characters GoogleTest accepts there.
    std::string name;
    std::string state;
    bool on;
};

class PowerRuleTest : public testing::TestWithParam<PowerCase>
{
};

TEST_P(PowerRuleTest, OnExactlyWhenTheStateEndsInRunning)
{
    EXPECT_EQ(power::isRunning(GetParam().state), GetParam().on);
}

// The match is a case-sensitive suffix test: "TransitioningToRunning" and a bare "Running" pass,
// while "running" and "RunningNot" fail.
INSTANTIATE_TEST_SUITE_P(
    States, PowerRuleTest,
    testing::Values(
        PowerCase{"Running", "xyz.openbmc_project.State.Host.HostState.Running",
                  true},
        PowerCase{
            "TransitionEndingInRunning",
            "xyz.openbmc_project.State.Host.HostState.TransitioningToRunning",
            true},
        PowerCase{"BareRunning", "Running", true},
        PowerCase{"Off", "xyz.openbmc_project.State.Host.HostState.Off", false},
        PowerCase{"Quiesced",
                  "xyz.openbmc_project.State.Host.HostState.Quiesced", false},
        PowerCase{"TransitioningToOff",
                  "xyz.openbmc_project.State.Host.HostState.TransitioningToOff",
                  false},
        PowerCase{"LowerCase",
                  "xyz.openbmc_project.State.Host.HostState.running", false},
        PowerCase{"RunningThenMore", "RunningNot", false},
        PowerCase{"Empty", "", false}),
    [](const testing::TestParamInfo<PowerCase>& info)
    { return info.param.name; });

struct JudgeCase
{
    std::string name;
    uint8_t status;
    // The caller owns the counter and judge() updates it through the argument, so the rows fix its
    // value both before and after the call.
    uint32_t countBefore;
    core_bios::PollResult result;
    uint32_t countAfter;
};

class CoreBiosJudgeTest : public testing::TestWithParam<JudgeCase>
{
};

TEST_P(CoreBiosJudgeTest, JudgesOnePoll)
{
    uint32_t count = GetParam().countBefore;
    EXPECT_EQ(core_bios::judge(GetParam().status, count), GetParam().result);
    EXPECT_EQ(count, GetParam().countAfter);
}

using core_bios::PollResult;

// Only the lowest status bit means done: 3 passes, 2 does not. It is tested before the window, so
// a set bit at count 599 still gives done and leaves the count alone. Otherwise the count goes up
// first and is then compared: 598 becomes 599 and waits, 599 becomes 600 and times out. The 700
// row needs an at-least comparison, not equality.
INSTANTIATE_TEST_SUITE_P(
    Polls, CoreBiosJudgeTest,
    testing::Values(
        JudgeCase{"BitSet", 1, 5, PollResult::done, 5},
        JudgeCase{"BitSetAmongOthers", 3, 0, PollResult::done, 0},
        JudgeCase{"OtherBitOnly", 2, 0, PollResult::notYet, 1},
        JudgeCase{"Zero", 0, 10, PollResult::notYet, 11},
        JudgeCase{"LastPollOfTheWindow", 0, 598, PollResult::notYet, 599},
        JudgeCase{"WindowUsedUp", 0, 599, PollResult::timedOut, 600},
        JudgeCase{"BitSetOnTheLastPoll", 1, 599, PollResult::done, 599},
        JudgeCase{"BeyondTheWindow", 0, 700, PollResult::timedOut, 701}),
    [](const testing::TestParamInfo<JudgeCase>& info)
    { return info.param.name; });

TEST(CoreBiosWindowTest, SixHundredPollsWithoutTheBitCountAsDone)
{
    uint32_t count = 0;
    int polls = 0;
    PollResult result = PollResult::notYet;
    // Ends only when judge() gives up, since the bit is never set: 599 answers of notYet, then
    // timedOut on call 600.
    while (result == PollResult::notYet)
    {
        result = core_bios::judge(0, count);
        ++polls;
    }
    EXPECT_EQ(result, PollResult::timedOut);
    EXPECT_EQ(polls, 600);
}

struct SwitchCase
{
    std::string name;
    int wire;
    bool onBmc;
    dimm_i3c::Switch expected;
};

class DimmSwitchTest : public testing::TestWithParam<SwitchCase>
{
};

TEST_P(DimmSwitchTest, DrivesTheLinesOnlyOnAChangeOfSide)
{
    EXPECT_EQ(dimm_i3c::decide(GetParam().wire, GetParam().onBmc),
              GetParam().expected);
}

// Only a wire value of 1 selects the BMC; 2 is handled like 0 and hands the lines back to the
// BIOS. When the side already matches, the answer is none.
INSTANTIATE_TEST_SUITE_P(
    Reads, DimmSwitchTest,
    testing::Values(
        SwitchCase{"SetWhileOnBios", 1, false, dimm_i3c::Switch::toBmc},
        SwitchCase{"SetWhileOnBmc", 1, true, dimm_i3c::Switch::none},
        SwitchCase{"ClearWhileOnBmc", 0, true, dimm_i3c::Switch::toBios},
        SwitchCase{"ClearWhileOnBios", 0, false, dimm_i3c::Switch::none},
        SwitchCase{"OtherValueWhileOnBmc", 2, true, dimm_i3c::Switch::toBios}),
    [](const testing::TestParamInfo<SwitchCase>& info)
    { return info.param.name; });

} // namespace
