#include "launcher-options.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace sim
{
namespace
{

using testing::ElementsAre;

const std::string defaultService = "/build/velkorn";

TEST(LauncherOptionsTest, DefaultsRunThisBuildsServiceInAFreshDirectory)
{
    auto options = parseLauncherOptions({}, defaultService);
    EXPECT_TRUE(options.dir.empty());
    EXPECT_THAT(options.serviceCommand, ElementsAre(defaultService));
    EXPECT_TRUE(options.serviceWrapper.empty());
    EXPECT_TRUE(options.startService);
    EXPECT_FALSE(options.demo);
    EXPECT_FALSE(options.keep);
    EXPECT_FALSE(options.help);
    EXPECT_FALSE(options.espiQuietOpen);
}

TEST(LauncherOptionsTest, EveryOptionIsTaken)
{
    auto options = parseLauncherOptions(
        {"--dir", "/tmp/p", "--service", "/bin/true", "--service-wrapper",
         " valgrind  --quiet ", "--no-service", "--without", "sio_status",
         "--without", "sio29_status", "--policy-dir", "/etc/x", "--demo",
         "--keep", "--espi-quiet-open"},
        defaultService);
    EXPECT_EQ(options.dir, "/tmp/p");
    EXPECT_THAT(options.serviceCommand, ElementsAre("/bin/true"));
    EXPECT_THAT(options.serviceWrapper, ElementsAre("valgrind", "--quiet"));
    EXPECT_FALSE(options.startService);
    EXPECT_THAT(options.without, ElementsAre("sio_status", "sio29_status"));
    EXPECT_EQ(options.policyDir, "/etc/x");
    EXPECT_TRUE(options.demo);
    EXPECT_TRUE(options.keep);
    EXPECT_TRUE(options.espiQuietOpen);
}

TEST(LauncherOptionsTest, ServiceWrapperIsSplitAsAShellSplitsIt)
{
    auto options = parseLauncherOptions(
        {"--service-wrapper", "valgrind --log-file='/tmp/a b' -q"},
        defaultService);
    EXPECT_THAT(options.serviceWrapper,
                ElementsAre("valgrind", "--log-file=/tmp/a b", "-q"));
    EXPECT_THROW(parseLauncherOptions({"--service-wrapper", "valgrind 'open"},
                                      defaultService),
                 UsageError);
}

class LauncherHelpTest : public testing::TestWithParam<std::string>
{
};

TEST_P(LauncherHelpTest, EitherSpellingAsksForHelp)
{
    EXPECT_TRUE(parseLauncherOptions({GetParam()}, defaultService).help);
}

INSTANTIATE_TEST_SUITE_P(Spellings, LauncherHelpTest,
                         testing::Values("-h", "--help"),
                         [](const auto& info)
                         { return info.param == "-h" ? "Short" : "Long"; });

TEST(LauncherOptionsTest, CommandAfterDoubleDashIsTheServiceVerbatim)
{
    auto options = parseLauncherOptions(
        {"--no-service", "--", "/bin/sh", "-c", "echo --dir"}, defaultService);
    EXPECT_FALSE(options.startService);
    // Unlike the wrapper, these words are not split: "echo --dir" stays one argument. Options
    // before the "--" still take effect, as startService shows.
    EXPECT_THAT(options.serviceCommand,
                ElementsAre("/bin/sh", "-c", "echo --dir"));
    EXPECT_TRUE(options.dir.empty());
}

TEST(LauncherOptionsTest, MailboxDefaultsToSixteenRegistersReadableAtOpen)
{
    auto options = parseLauncherOptions({}, defaultService);
    EXPECT_EQ(options.mailboxSize, 16u);
    EXPECT_FALSE(options.mailboxQuietOpen);
    EXPECT_FALSE(options.floorMailbox);
}

class LauncherMailboxSizeTest : public testing::TestWithParam<std::size_t>
{
};

TEST_P(LauncherMailboxSizeTest, MailboxOptionsAreTaken)
{
    auto options =
        parseLauncherOptions({"--mailbox-size", std::to_string(GetParam()),
                              "--mailbox-quiet-open", "--floor-mailbox"},
                             defaultService);
    EXPECT_EQ(options.mailboxSize, GetParam());
    EXPECT_TRUE(options.mailboxQuietOpen);
    EXPECT_TRUE(options.floorMailbox);
}

// Covers both ends of the accepted range, 0 and maxMailboxSize. The lambda gives names such as
// Registers100.
INSTANTIATE_TEST_SUITE_P(Sizes, LauncherMailboxSizeTest,
                         testing::Values(0, 1, 100, maxMailboxSize),
                         [](const auto& info)
                         { return "Registers" + std::to_string(info.param); });

class LauncherOptionsErrorTest
    : public testing::TestWithParam<std::vector<std::string>>
{
};

TEST_P(LauncherOptionsErrorTest, MisuseIsAUsageError)
{
    EXPECT_THROW(parseLauncherOptions(GetParam(), defaultService), UsageError);
}

// A lone "--" is misuse because no command follows it, and an option that needs a value may not
// come last. Sizes must be whole numbers: "16k" is refused despite its leading digits, and "-1"
// must not wrap to a large unsigned value. The "65537" row holds only while maxMailboxSize is
// below that number.
INSTANTIATE_TEST_SUITE_P(
    Misuse, LauncherOptionsErrorTest,
    testing::Values(std::vector<std::string>{"--dir"},
                    std::vector<std::string>{"--without"},
                    std::vector<std::string>{"--bogus"},
                    std::vector<std::string>{"--"},
                    std::vector<std::string>{"--mailbox-size"},
                    std::vector<std::string>{"--mailbox-size", "x"},
                    std::vector<std::string>{"--mailbox-size", "-1"},
                    std::vector<std::string>{"--mailbox-size", "16k"},
                    std::vector<std::string>{"--mailbox-size", "65537"},
                    std::vector<std::string>{"positional"}));

} // namespace
} // namespace sim
