/*
 * Checks that a platform is sealed off from the machine it runs on and from other platforms, and
 * that it does not outlive its test process. runInside gives the view from within, by the exit
 * status and output of a command, while the file helpers here read the view from outside. Most
 * tests set the two views, or two platforms, against each other. The last one kills a forked test
 * process and watches the processes it had reported.
 */
#include "platform.hpp"
#include "process.hpp"

#include <sys/wait.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <unistd.h>

namespace sim
{
namespace
{

using namespace std::chrono_literals;
using testing::HasSubstr;

const std::string registers =
    "/sys/devices/platform/ahb/ahb:apb/1e789000.lpc/1e789000.lpc:regs/";

std::string readFile(const std::string& path)
{
    std::ifstream file(path);
    std::stringstream content;
    content << file.rdbuf();
    return content.str();
}

// Directory iteration has no fixed order; the set makes two listings comparable.
std::set<std::string> listDirectory(const std::string& path)
{
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path))
    {
        names.insert(entry.path().filename());
    }
    return names;
}

class WithoutTest : public testing::TestWithParam<std::string>
{
};

TEST_P(WithoutTest, LeftOutFileDoesNotExistWhileTheOtherDoes)
{
    const auto& absent = GetParam();
    // The other register file is the control: with sio_status left out, sio29_status must exist. A
    // missing registers directory would therefore not pass as a file left out.
    const std::string present =
        absent == "sio_status" ? "sio29_status" : "sio_status";
    Platform platform({.startService = false, .without = {absent}});
    // Exactly 1 is required, the status of test for a false condition; a command that could not be
    // run gives another status.
    EXPECT_EQ(platform.runInside({"test", "-e", registers + absent}), 1);
    EXPECT_EQ(platform.runInside({"test", "-f", registers + present}), 0);
    EXPECT_THROW(platform.ctl({"reg", absent, "get"}), std::runtime_error);
}

INSTANTIATE_TEST_SUITE_P(Files, WithoutTest,
                         testing::Values("sio_status", "sio29_status"),
                         [](const auto& info) { return info.param; });

TEST(IsolationTest, UnknownDeviceNameStopsTheLauncher)
{
    try
    {
        Platform platform({.startService = false, .without = {"bogus"}});
        FAIL() << "the platform came up";
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_THAT(e.what(), HasSubstr("no device file bogus"));
    }
}

TEST(IsolationTest, HostMountsAndPlatformDevicesStayUnchanged)
{
    auto mountsBefore = readFile("/proc/self/mountinfo");
    auto platformDevicesBefore = listDirectory("/sys/devices/platform");
    Platform platform({.serviceCommand = {"/bin/sleep", "infinity"}});
    // Shows that the device files do exist inside, so the unchanged outside view below is compared
    // while the platform is up.
    EXPECT_EQ(platform.runInside({"test", "-f", registers + "sio_status"}), 0);
    EXPECT_EQ(readFile("/proc/self/mountinfo"), mountsBefore);
    EXPECT_EQ(listDirectory("/sys/devices/platform"), platformDevicesBefore);
    EXPECT_FALSE(std::filesystem::exists("/sys/devices/platform/ahb"));
}

TEST(IsolationTest, InsideDevHasTheBasicNodesAndNothingOfTheHost)
{
    Platform platform({.startService = false});
    std::string out;
    ASSERT_EQ(platform.runInside({"ls", "-A", "/dev"}, &out), 0);
    std::set<std::string> inside;
    std::istringstream names(out);
    // Reads one name per line, as ls prints them when its output is not a terminal.
    for (std::string name; std::getline(names, name);)
    {
        inside.insert(name);
    }
    // Both lists are samples: an entry in neither of them does not fail the test.
    for (const char* node : {"null", "zero", "full", "random", "urandom",
                             "fuse", "fd", "stdin", "stdout", "stderr", "log"})
    {
        EXPECT_TRUE(inside.contains(node)) << node;
    }
    for (const char* hostOnly : {"shm", "pts", "tty", "kmsg", "vda"})
    {
        EXPECT_FALSE(inside.contains(hostOnly)) << hostOnly;
    }
    EXPECT_EQ(platform.runInside({"test", "-c", "/dev/urandom"}), 0);
    EXPECT_EQ(platform.runInside({"test", "-S", "/dev/log"}), 0);
}

TEST(IsolationTest, TwoPlatformsRunSideBySideWithoutSharingState)
{
    Platform first({.startService = false});
    Platform second({.startService = false});
    EXPECT_NE(first.busAddress(), second.busAddress());

    first.ctl({"reg", "sio29_status", "set", "7"});
    std::string out;
    ASSERT_EQ(second.runInside({"cat", registers + "sio29_status"}, &out), 0);
    EXPECT_EQ(out, "0\n");
    ASSERT_EQ(first.runInside({"cat", registers + "sio29_status"}, &out), 0);
    EXPECT_EQ(out, "7\n");

    ASSERT_EQ(second.runInside(
                  {"sh", "-c", "echo 9 > " + registers + "sio29_status"}),
              0);
    // A value set through ctl is not recorded as a write, so the first platform's list is empty
    // despite the 7. The echo inside the second is recorded with its newline escaped: 9, a
    // backslash and n, then a real newline ending the entry.
    EXPECT_EQ(first.ctl({"reg", "sio29_status", "writes"}), "");
    EXPECT_EQ(second.ctl({"reg", "sio29_status", "writes"}), "9\\n\n");
}

// A test process that dies without cleaning up must not leave the
// launcher, its daemons or the service running.
TEST(IsolationTest, NothingOutlivesACrashedTestProcess)
{
    // Carries the status text from the child, which does not live to return anything else, to the
    // parent.
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    pid_t crasher = ::fork();
    ASSERT_GE(crasher, 0);
    if (crasher == 0)
    {
        ::close(report[0]);
        // SIGKILL ends the child without running destructors, so the Platform gets no chance to
        // shut down in an orderly way.
        Platform platform({.serviceCommand = {"/bin/sleep", "infinity"}});
        auto status = platform.ctl({"status"});
        (void)!::write(report[1], status.data(), status.size());
        ::raise(SIGKILL);
    }
    ::close(report[1]);
    std::string status;
    char buffer[4096];
    // read returns 0 only when no write end is open any more, which is why the parent closes its
    // own copy first.
    for (ssize_t size; (size = ::read(report[0], buffer, sizeof(buffer))) > 0;)
    {
        status.append(buffer, static_cast<size_t>(size));
    }
    ::close(report[0]);
    ::waitpid(crasher, nullptr, 0);

    std::istringstream lines(status);
    std::string dir;
    std::vector<pid_t> pids;
    // Takes the first two words of each line and drops the rest. For "service running 812" the
    // value is first "running", so a further read fetches 812.
    for (std::string key, value; lines >> key >> value;)
    {
        if (key == "dir")
        {
            dir = value;
        }
        else if (key == "launcher" || key == "journald" ||
                 key == "dbus-daemon" || key == "service")
        {
            if (key == "service")
            {
                lines >> value; // "running <pid>"
            }
            pids.push_back(std::stoi(value));
        }
        std::getline(lines, value);
    }
    // Without this check, a process missing from the status would go unnoticed by the loop below.
    ASSERT_EQ(pids.size(), 4u) << status;
    for (pid_t pid : pids)
    {
        EXPECT_TRUE(exitsWithin(pid, 20s)) << pid;
    }
    // The child was killed before any cleanup, so the directory is removed here.
    std::filesystem::remove_all(dir);
}

} // namespace
} // namespace sim
