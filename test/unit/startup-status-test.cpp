/*
 * Checks the one-line status text that describe builds from a list of parts. Each case pairs such
 * a list with the full expected string, and one parameterized test runs them all. Any failed part
 * switches the text from "running with" to "running without", which then lists the failures alone;
 * parts not configured follow after a semicolon in both forms.
 */
#include "startup-status.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

using startup_status::Part;

struct StatusCase
{
    // Becomes the suffix of the test's name, so it must be unique and hold only letters, digits or
    // underscores.
    std::string name;
    // Order matters, as the names appear in the status in the order given here. An empty {} for
    // the error means the part runs, while "" still counts as a failure and gives "handshake ()".
    // A third value of false marks the part as not configured.
    std::vector<Part> parts;
    std::string status;
};

class StartupStatusTest : public testing::TestWithParam<StatusCase>
{
};

TEST_P(StartupStatusTest, DescribesWhatRunsOrWhatWasLeftOut)
{
    EXPECT_EQ(startup_status::describe(GetParam().parts), GetParam().status);
}

INSTANTIATE_TEST_SUITE_P(
    Parts, StartupStatusTest,
    testing::Values(
        StatusCase{"EveryPartRuns",
                   {{"platform state", {}}, {"mailbox", {}}, {"handshake", {}}},
                   "running with platform state, mailbox, handshake"},
        StatusCase{"OneLeftOut",
                   {{"platform state", {}},
                    {"mailbox", "Invalid mailbox size"},
                    {"handshake", {}}},
                   "running without mailbox (Invalid mailbox size)"},
        StatusCase{"EveryPartLeftOutInOrder",
                   {{"platform state", "Couldn't open eSPI dev"},
                    {"mailbox", "Couldn't open mailbox dev"},
                    {"handshake", "Error opening/sys/x"}},
                   "running without platform state (Couldn't open eSPI dev), "
                   "mailbox (Couldn't open mailbox dev), handshake (Error "
                   "opening/sys/x)"},
        // The notification protocol would take a line break for the end of
        // the assignment.
        StatusCase{"ErrorOverTwoLinesStaysOnOne",
                   {{"mailbox", "first\nsecond"}},
                   "running without mailbox (first second)"},
        StatusCase{
            "EmptyError", {{"handshake", ""}}, "running without handshake ()"},
        // A part the board does not have is neither running nor at fault.
        StatusCase{"NotConfigured",
                   {{"platform state", {}},
                    {"mailbox", {}, false},
                    {"handshake", {}, false}},
                   "running with platform state; mailbox, handshake not "
                   "configured"},
        StatusCase{"LeftOutAndNotConfigured",
                   {{"platform state", "Couldn't open eSPI dev"},
                    {"mailbox", {}, false},
                    {"handshake", {}}},
                   "running without platform state (Couldn't open eSPI "
                   "dev); mailbox not configured"}),
    [](const auto& info) { return info.param.name; });

} // namespace
