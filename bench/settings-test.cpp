/*
 * Checks parseSettings on argument lists: an explicit repeat count against --quick in both orders,
 * and the exact message for each refused use. Both groups are parameterized, so a new case is one
 * more entry in a list.
 */
#include "option-scan.hpp"
#include "settings.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace bench
{
namespace
{

using namespace std::chrono_literals;

class RepeatWithQuickTest
    : public testing::TestWithParam<std::vector<std::string>>
{
};

// --quick alone would give 3 repeats. The 5 shows that --repeat wins, and the 150 ms window shows
// that the rest of --quick still applies.
TEST_P(RepeatWithQuickTest, ExplicitRepeatWinsOverQuick)
{
    auto settings = parseSettings(GetParam());
    EXPECT_EQ(settings.repeats, 5u);
    EXPECT_EQ(settings.callWindow, 150ms);
}

INSTANTIATE_TEST_SUITE_P(
    Orders, RepeatWithQuickTest,
    testing::Values(std::vector<std::string>{"--quick", "--repeat", "5"},
                    std::vector<std::string>{"--repeat", "5", "--quick"}),
    [](const auto& info)
    { return info.param.front() == "--quick" ? "QuickFirst" : "RepeatFirst"; });

struct MisuseCase
{
    const char* name;
    std::vector<std::string> args;
    std::string message;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of its raw
// bytes.
void PrintTo(const MisuseCase& misuse, std::ostream* out)
{
    *out << misuse.name;
}

class SettingsMisuseTest : public testing::TestWithParam<MisuseCase>
{
};

TEST_P(SettingsMisuseTest, IsRefusedNamingTheOption)
{
    try
    {
        parseSettings(GetParam().args);
        // Reached only when parseSettings accepts the arguments, which would otherwise let the
        // test pass without checking anything.
        ADD_FAILURE() << "taken";
    }
    catch (const sim::UsageError& e)
    {
        // The expected message is a std::string, so this compares the text and not the pointers.
        EXPECT_EQ(e.what(), GetParam().message);
    }
}

const std::string repeatRefusal = "--repeat takes a count of at least 1: ";

// The two --live cases put it last and first, since the conflict must be found in either order.
// The test names come from the name field, so they must be unique.
INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsMisuseTest,
    testing::Values(
        MisuseCase{
            "RepeatNotANumber", {"--repeat", "abc"}, repeatRefusal + "abc"},
        MisuseCase{
            "RepeatTrailingText", {"--repeat", "3x"}, repeatRefusal + "3x"},
        MisuseCase{"RepeatNegative", {"--repeat", "-1"}, repeatRefusal + "-1"},
        MisuseCase{"RepeatZero", {"--repeat", "0"}, repeatRefusal + "0"},
        MisuseCase{
            "RepeatWithoutValue", {"--repeat"}, "--repeat needs a value"},
        MisuseCase{"LiveWithService",
                   {"--service", "/tmp/velkorn", "--live"},
                   "--service names a binary; --live measures the installed "
                   "one"},
        MisuseCase{"LiveWithArmhf",
                   {"--live", "--armhf", "/tmp/velkorn"},
                   "--armhf names a binary; --live measures the installed "
                   "one"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace bench
