/*
 * Runs the bystander helper once per check, with the preload in its environment, and passes when
 * it exits 0 and prints just "ok". The fixture gives each check a new state directory, so no line
 * state carries over to the next.
 */
#include "preload-environment.hpp"
#include "process.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace sim
{
namespace
{

struct BystanderCase
{
    const char* name;
    // The helper's only argument; it must match a key of the map in the helper's main, which
    // otherwise exits 2.
    std::string check;
};

// The preload in a process that has nothing to do with GPIO: no platform
// needed, only a state directory for the lines.
class GpioPreloadTest : public testing::TestWithParam<BystanderCase>
{
  protected:
    void SetUp() override
    {
        // An array, because mkdtemp writes the chosen name over the X's in place.
        char pattern[] = "/tmp/velkorn-preload.XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        stateDir = pattern;
    }
    void TearDown() override
    {
        std::filesystem::remove_all(stateDir);
    }

    std::string stateDir;
};

TEST_P(GpioPreloadTest, LeavesOrdinaryCallsAlone)
{
    const char* searchPath = std::getenv("PATH");
    auto preload = gpio::preloadEnvironment(stateDir, GPIO_BYSTANDER_PATH,
                                            searchPath ? searchPath : "");
    ASSERT_FALSE(preload.empty()) << "the preload cannot go into the helper";
    auto result = runProcess({GPIO_BYSTANDER_PATH, GetParam().check},
                             environmentWith(preload));
    EXPECT_EQ(result.status, 0) << result.err;
    // The helper prints a failed check's reason on standard output, so this comparison shows it,
    // while the status is only 1.
    EXPECT_EQ(result.out, "ok\n");
}

INSTANTIATE_TEST_SUITE_P(
    Checks, GpioPreloadTest,
    testing::Values(BystanderCase{"FileIo", "file-io"},
                    BystanderCase{"OtherIoctls", "other-ioctls"},
                    BystanderCase{"Close", "close"},
                    BystanderCase{"ReusedNumber", "reused-number"},
                    BystanderCase{"Directories", "directories"},
                    BystanderCase{"DevListing", "dev-listing"},
                    BystanderCase{"HandleClosedUnseen",
                                  "handle-closed-unseen"}),
    [](const auto& info) { return info.param.name; });

} // namespace
} // namespace sim
