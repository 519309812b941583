#include "state-directory.hpp"

#include <gtest/gtest.h>

namespace sim
{
namespace
{

struct PathCase
{
    const char* name;
    std::string path;
    bool hidden;
};

class StateDirectoryTest : public testing::TestWithParam<PathCase>
{};

TEST_P(StateDirectoryTest, RejectsOnlyPathsThePlatformCovers)
{
    EXPECT_EQ(isHiddenInsidePlatform(GetParam().path), GetParam().hidden);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, StateDirectoryTest,
    testing::Values(PathCase{"Dev", "/dev", true},
                    PathCase{"UnderDev", "/dev/shm/x", true},
                    PathCase{"UnderRun", "/run/user/0/sim", true},
                    PathCase{"UnderSys", "/sys/kernel", true},
                    PathCase{"DevicesIsNotDev", "/devices/x", false},
                    PathCase{"RunnerIsNotRun", "/runner", false},
                    PathCase{"SystemIsNotSys", "/system/x", false},
                    PathCase{"Tmp", "/tmp/velkorn-sim.ab12", false}),
    [](const auto& info) { return info.param.name; });

} // namespace
} // namespace sim
