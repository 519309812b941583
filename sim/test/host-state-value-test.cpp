#include "host/host-state-value.hpp"

#include <gtest/gtest.h>

namespace sim::host_state
{
namespace
{

struct ExpansionCase
{
    // Becomes part of the generated test's name, so GoogleTest requires it to be non-empty, unique
    // within the table and made of letters, digits or underscores.
    const char* name;
    std::string typed;
    std::string expanded;
};

class HostStateValueTest : public testing::TestWithParam<ExpansionCase>
{
};

TEST_P(HostStateValueTest, ExpandsEnumMembersAndKeepsOtherValues)
{
    EXPECT_EQ(expandHostState(GetParam().typed), GetParam().expanded);
}

// "a.Running" is no known state, yet it passes through instead of being refused: dotted text is
// not checked against the members.
INSTANTIATE_TEST_SUITE_P(
    Values, HostStateValueTest,
    testing::Values(
        ExpansionCase{"Off", "Off",
                      "xyz.openbmc_project.State.Host.HostState.Off"},
        ExpansionCase{"Running", "Running",
                      "xyz.openbmc_project.State.Host.HostState.Running"},
        ExpansionCase{"Transition", "TransitioningToRunning",
                      "xyz.openbmc_project.State.Host.HostState."
                      "TransitioningToRunning"},
        ExpansionCase{"Quiesced", "Quiesced",
                      "xyz.openbmc_project.State.Host.HostState.Quiesced"},
        ExpansionCase{"FullValueKept",
                      "xyz.openbmc_project.State.Host.HostState.Running",
                      "xyz.openbmc_project.State.Host.HostState.Running"},
        ExpansionCase{"OddValueWithDotKept", "a.Running", "a.Running"},
        ExpansionCase{"EmptyKept", "", ""}),
    [](const auto& info) { return info.param.name; });

struct UnknownCase
{
    const char* name;
    std::string typed;
};

class UnknownHostStateTest : public testing::TestWithParam<UnknownCase>
{
};

TEST_P(UnknownHostStateTest, IsRefused)
{
    EXPECT_THROW(expandHostState(GetParam().typed), std::invalid_argument);
}

// Matching is exact: a wrong case, a missing letter or one trailing blank is enough for refusal.
INSTANTIATE_TEST_SUITE_P(Words, UnknownHostStateTest,
                         testing::Values(UnknownCase{"Lowercase", "running"},
                                         UnknownCase{"Misspelt", "Runing"},
                                         UnknownCase{"NotAMember", "On"},
                                         UnknownCase{"TrailingBlank",
                                                     "Running "}),
                         [](const auto& info) { return info.param.name; });

} // namespace
} // namespace sim::host_state
