/*
 * Checks when a preload library may be put into a program and how that ends up in the program's
 * environment. The decision is tested first on made-up lists of needed libraries, then the reading
 * of such lists from real files, and last the finished variables, where both come together.
 * SANITIZED_BUILD selects the expected results, so the same tests hold for plain and sanitized
 * builds.
 */
#include "elf-needed.hpp"
#include "preload-environment.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace sim::gpio
{
namespace
{

using testing::Contains;
using testing::ElementsAre;
using testing::StartsWith;

struct ListCase
{
    const char* name;
    std::vector<std::string> preloadNeeds;
    std::vector<std::string> programNeeds;
    // The expected LD_PRELOAD value, or nothing if the preload has to stay out of the program.
    std::optional<std::string> list;
};

class PreloadListTest : public testing::TestWithParam<ListCase>
{
};

TEST_P(PreloadListTest, PutsTheSanitizerRuntimeFirstOrStaysOut)
{
    const auto& c = GetParam();
    EXPECT_EQ(preloadList("/b/gpio.so", c.preloadNeeds, c.programNeeds),
              c.list);
}

const std::vector<std::string> plain = {"libstdc++.so.6", "libc.so.6"};
const std::vector<std::string> sanitized = {"libasan.so.8", "libubsan.so.1",
                                            "libc.so.6"};

// The runtime's full name has to match: a preload that needs libasan.so.8 stays out of a program
// with libasan.so.6. Where both need libasan.so.8, it goes before the preload in the list,
// separated by a colon.
INSTANTIATE_TEST_SUITE_P(
    Builds, PreloadListTest,
    testing::Values(ListCase{"PlainPreloadGoesIntoAPlainProgram", plain, plain,
                             "/b/gpio.so"},
                    ListCase{"PlainPreloadGoesIntoASanitizedProgram", plain,
                             sanitized, "/b/gpio.so"},
                    ListCase{"SanitizedPreloadFollowsTheRuntime", sanitized,
                             sanitized, "libasan.so.8:/b/gpio.so"},
                    ListCase{"SanitizedPreloadStaysOutOfAPlainProgram",
                             sanitized, plain, std::nullopt},
                    ListCase{"SanitizedPreloadStaysOutOfAnotherRuntime",
                             sanitized,
                             {"libasan.so.6"},
                             std::nullopt}),
    [](const auto& info) { return info.param.name; });

class NeededLibrariesTest : public testing::Test
{
  protected:
    void TearDown() override
    {
        // Tests that never create the file are fine here, since remove just returns false for a
        // missing path.
        std::filesystem::remove(scratch);
    }

    // The test's name is part of the path, so tests of this fixture don't share a file.
    std::string scratch =
        testing::TempDir() + "/velkorn-needed-" +
        testing::UnitTest::GetInstance()->current_test_info()->name();
};

TEST_F(NeededLibrariesTest, ListsTheDynamicEntriesOfAProgram)
{
    EXPECT_THAT(neededLibraries("/bin/true"), Contains("libc.so.6"));
}

TEST_F(NeededLibrariesTest, PreloadNeedsTheRuntimeOfItsBuild)
{
    auto needed = neededLibraries(SIM_GPIO_PRELOAD_PATH);
    EXPECT_THAT(needed, Contains("libc.so.6"));
    EXPECT_EQ(std::ranges::any_of(needed, [](const std::string& library)
                                  { return library.starts_with("libasan."); }),
              SANITIZED_BUILD);
}

TEST_F(NeededLibrariesTest, ScriptHasNone)
{
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before it is read.
    std::ofstream(scratch) << "#!/bin/sh\nexit 0\n";
    EXPECT_THAT(neededLibraries(scratch), ElementsAre());
}

TEST_F(NeededLibrariesTest, MissingFileThrows)
{
    EXPECT_THROW(neededLibraries(scratch), std::runtime_error);
}

TEST(PreloadEnvironmentTest, NamesThePreloadAndTheStateDirectory)
{
    auto variables = preloadEnvironment("/tmp/platform", "/bin/true", "");
    // A sanitized preload needs a runtime that /bin/true doesn't load, so no variables are
    // expected, not even the state directory.
    if (SANITIZED_BUILD)
    {
        EXPECT_THAT(variables, ElementsAre());
    }
    else
    {
        EXPECT_THAT(variables, ElementsAre("LD_PRELOAD=" SIM_GPIO_PRELOAD_PATH,
                                           "VELKORN_SIM_DIR=/tmp/platform"));
    }
}

} // namespace
} // namespace sim::gpio
