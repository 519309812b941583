/*
 * Checks, on the real file system, which directory paths are refused, how a path is resolved and
 * created, and how long a StateDirectory keeps its directory. The path test is a pure table; the
 * others work in a scratch `root` that the fixture makes before each test and deletes after it.
 * The lifetime tests reuse that fixture and add parameters, and they hand directories made outside
 * `root` to `extra` for the same cleanup. Ownership is tested by scope: what must hold after
 * release is checked once the holder has been destroyed.
 */
#include "platform/state-directory.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <unistd.h>

namespace sim
{
namespace
{

struct PathCase
{
    // Becomes the suffix of the generated test's name, so it has to be unique in its table and
    // made of letters and digits.
    const char* name;
    std::string path;
    bool hidden;
};

class StateDirectoryTest : public testing::TestWithParam<PathCase>
{
};

TEST_P(StateDirectoryTest, RejectsOnlyPathsThePlatformCovers)
{
    EXPECT_EQ(isHiddenInsidePlatform(GetParam().path), GetParam().hidden);
}

// The true rows cover a mount point itself and paths beneath one. The three "IsNot" rows share
// leading letters with such a path but not a whole component: /devices/x begins with /dev, yet
// must pass, so a plain prefix comparison would fail here.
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

class PrepareStateDirectoryTest : public testing::Test
{
  protected:
    void SetUp() override
    {
        // mkdtemp overwrites the six X's in place, so this has to be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/velkorn-state-dir.XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root = pattern;
    }
    void TearDown() override
    {
        std::filesystem::remove_all(root);
        if (!extra.empty())
        {
            // For a directory given inside `root` this path is already gone by now; remove_all
            // counts zero removals then and does not throw.
            std::filesystem::remove_all(extra);
        }
    }

    std::string root;
    // A directory made outside `root`, removed at the end as well.
    std::string extra;
};

TEST_F(PrepareStateDirectoryTest, CreatesMissingDirectoriesAndResolvesLinks)
{
    std::filesystem::create_directory_symlink(root, root + "/link");
    // The link leads back to `root` and "a/.." cancels out, which leaves root/b. The comparison is
    // with the resolved path, so it needs /tmp itself not to be a link.
    EXPECT_EQ(prepareStateDirectory(root + "/link/a/../b"), root + "/b");
    EXPECT_TRUE(std::filesystem::is_directory(root + "/b"));
}

TEST_F(PrepareStateDirectoryTest, RefusesALinkIntoRunWithoutCreatingAnything)
{
    // The random name from mkdtemp is reused under /run, so that finding nothing there afterwards
    // shows the refusal came before any directory was made.
    auto unique = std::filesystem::path(root).filename().string();
    std::filesystem::create_directory_symlink("/run", root + "/run-link");
    EXPECT_THROW(prepareStateDirectory(root + "/run-link/" + unique),
                 std::runtime_error);
    EXPECT_FALSE(std::filesystem::exists("/run/" + unique));
}

struct LifetimeCase
{
    const char* name;
    bool requested; // --dir given
    bool keep;
    bool removed;
};

class StateDirectoryLifetimeTest
    : public PrepareStateDirectoryTest,
      public testing::WithParamInterface<LifetimeCase>
{
};

TEST_P(StateDirectoryLifetimeTest, OnlyAFreshDirectoryNotKeptGoesWithAllItHolds)
{
    const auto& c = GetParam();
    std::string path;
    {
        // The inner block ends this object's life before the checks below, which look at what its
        // destructor left behind.
        StateDirectory dir(c.requested ? root + "/given" : "", c.keep);
        path = dir.path();
        // Whatever the test's outcome, nothing stays in /tmp.
        extra = path;
        EXPECT_EQ(dir.removedAtEnd(), c.removed);
        // Nested content makes removal a recursive job: deleting just an empty directory would not
        // pass the FreshIsRemoved case.
        std::filesystem::create_directories(path + "/journal-root/journal");
        std::ofstream(path + "/journal-root/journal/system.journal") << "x";
        std::ofstream(path + "/events") << "ready\n";
    }
    EXPECT_EQ(std::filesystem::exists(path), !c.removed);
    if (!c.removed)
    {
        EXPECT_TRUE(std::filesystem::exists(path + "/events"));
    }
}

// All four combinations of the two flags are listed; removal is expected in one, a fresh directory
// without keep.
INSTANTIATE_TEST_SUITE_P(
    Directories, StateDirectoryLifetimeTest,
    testing::Values(LifetimeCase{"FreshIsRemoved", false, false, true},
                    LifetimeCase{"FreshKeptStays", false, true, false},
                    LifetimeCase{"GivenStays", true, false, false},
                    LifetimeCase{"GivenKeptStays", true, true, false}),
    [](const auto& info) { return info.param.name; });

TEST_F(PrepareStateDirectoryTest, ASecondHolderIsRefusedWithTheFirstOnesPid)
{
    std::optional<StateDirectory> first;
    first.emplace(root, false);
    std::ofstream(root + "/events") << "ready\n";
    try
    {
        StateDirectory second(root, false);
        FAIL() << "a second holder was let in";
    }
    catch (const StateDirectoryInUse& e)
    {
        // Both holders live in this process, so the PID in the message is the test's own. The
        // claim must therefore conflict even between two objects of one process.
        EXPECT_EQ(std::string(e.what()),
                  root + " is in use by another velkorn-sim (PID " +
                      std::to_string(::getpid()) +
                      "); stop that one or give another --dir");
    }
    // The refused holder must not have emptied or deleted the directory that the first one is
    // still using.
    EXPECT_TRUE(std::filesystem::exists(root + "/events"));

    // Releasing the first holder has to free the directory for the next one, with its files still
    // in it.
    first.reset();
    EXPECT_NO_THROW(StateDirectory(root, false));
}

TEST(StateDirectoryDefaultTest, FreshDirectoryIsMadeInTmp)
{
    auto dir = prepareStateDirectory("");
    EXPECT_TRUE(dir.starts_with("/tmp/velkorn-sim."));
    EXPECT_TRUE(std::filesystem::is_directory(dir));
    // remove, unlike remove_all, throws on a directory with content, so this also requires the
    // fresh one to be empty.
    std::filesystem::remove(dir);
}

} // namespace
} // namespace sim
