#include "host/host-transition.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>

namespace sim::host_state
{
namespace
{

using testing::HasSubstr;

struct TransitionCase
{
    Transition transition;
    const char* name;
    const char* value;
};

class TransitionTest : public testing::TestWithParam<TransitionCase>
{
};

TEST_P(TransitionTest, NameAndValueName)
{
    EXPECT_EQ(transitionName(GetParam().transition), GetParam().name);
    EXPECT_EQ(transitionValue(GetParam().transition), GetParam().value);
}

TEST_P(TransitionTest, BusTakesTheFullValueOnly)
{
    EXPECT_EQ(parseTransitionValue(GetParam().value), GetParam().transition);
    EXPECT_EQ(parseTransitionValue(GetParam().name), std::nullopt);
}

TEST_P(TransitionTest, PeopleTypeEitherForm)
{
    EXPECT_EQ(parseTypedTransition(GetParam().name), GetParam().transition);
    EXPECT_EQ(parseTypedTransition(GetParam().value), GetParam().transition);
}

INSTANTIATE_TEST_SUITE_P(
    All, TransitionTest,
    testing::Values(
        TransitionCase{Transition::on, "On",
                       "xyz.openbmc_project.State.Host.Transition.On"},
        TransitionCase{Transition::off, "Off",
                       "xyz.openbmc_project.State.Host.Transition.Off"},
        TransitionCase{Transition::reboot, "Reboot",
                       "xyz.openbmc_project.State.Host.Transition.Reboot"}),
    [](const auto& info) { return std::string(info.param.name); });

class InvalidTransitionTest : public testing::TestWithParam<const char*>
{
};

TEST_P(InvalidTransitionTest, IsRefusedInEitherForm)
{
    EXPECT_EQ(parseTransitionValue(GetParam()), std::nullopt);
    try
    {
        parseTypedTransition(GetParam());
        // Reached only when nothing was thrown. A try block is needed because EXPECT_THROW would
        // not give access to the message checked below.
        FAIL() << "accepted " << GetParam();
    }
    catch (const std::invalid_argument& e)
    {
        EXPECT_THAT(e.what(), HasSubstr("unknown host transition"));
        // The names must appear in this order with single blanks between them, so a transition
        // listed in the middle would break this match.
        EXPECT_THAT(e.what(), HasSubstr("On Off Reboot"));
    }
}

// Mostly near misses: the bare prefix, a lower-case member, a trailing blank, Chassis in place of
// Host and a shortened prefix.
INSTANTIATE_TEST_SUITE_P(
    Values, InvalidTransitionTest,
    testing::Values("", "on", "ON", "Sideways", "PowerCycle",
                    "xyz.openbmc_project.State.Host.Transition.",
                    "xyz.openbmc_project.State.Host.Transition.on",
                    "xyz.openbmc_project.State.Host.Transition.On ",
                    "xyz.openbmc_project.State.Host.HostState.Running",
                    "xyz.openbmc_project.State.Chassis.Transition.On",
                    "Transition.On"));

} // namespace
} // namespace sim::host_state
