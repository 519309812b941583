/*
 * Starts the launcher program as a child process and checks who may use its state directory and
 * when that directory is removed. LauncherRun owns one launcher: its constructor returns once the
 * directory has been printed, end() or waitForEnd() gives the exit status, and its destructor
 * stops what still runs. The fixture supplies a directory for --dir, which outlives each
 * LauncherRun because a test's locals are destroyed before TearDown. What the launcher did is then
 * read from its output, the files in the directory, /proc, velkorn-simctl and the bus.
 */
#include "bus-client.hpp"
#include "piped-process.hpp"
#include "process.hpp"
#include "state-dir.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>

namespace sim
{
namespace
{

using namespace std::chrono_literals;
using testing::HasSubstr;
using testing::StartsWith;

constexpr auto startDeadline = 20s;
// Beyond the launcher's own grace for stopping the service.
constexpr auto stopDeadline = 30s;
constexpr const char* hostStateName = "xyz.openbmc_project.State.Host";
constexpr std::string_view readyPrefix = "velkorn-sim: platform ready in ";

std::string readFile(const std::string& path)
{
    // A file that cannot be read gives "", so for a process that has gone childrenOf() finds no
    // children.
    std::ifstream file(path);
    std::stringstream content;
    content << file.rdbuf();
    return content.str();
}

// The state directory a launcher names on its stdout: the whole line of a
// plain one, or the demo's "platform ready in DIR ..." line.
std::optional<std::string> namedDirectory(std::string_view line)
{
    // Other lines, such as "ready" or "bus unix:path=...", begin with neither form, so a caller
    // goes on waiting.
    if (line.starts_with("/"))
    {
        return std::string(line);
    }
    if (line.starts_with(readyPrefix))
    {
        line.remove_prefix(readyPrefix.size());
        // Cuts at the first space: "/tmp/velkorn-sim.Ab12Cd (removed when ..." leaves
        // "/tmp/velkorn-sim.Ab12Cd". Without a space the whole rest is taken.
        return std::string(line.substr(0, line.find(' ')));
    }
    return std::nullopt;
}

// Hands back the status and output even when the command fails, because some tests expect the
// failure.
ProcessResult simctl(const std::string& dir,
                     const std::vector<std::string>& command)
{
    std::vector<std::string> argv = {SIM_CTL_PATH, "--dir", dir};
    argv.insert(argv.end(), command.begin(), command.end());
    return runProcess(argv, environmentWith({}));
}

// The direct children of `pid`, by their program's name.
std::map<std::string, pid_t> childrenOf(pid_t pid)
{
    // The kernel lists children per thread. The thread whose ID equals the PID is the main one, so
    // only children it started appear here.
    auto task = "/proc/" + std::to_string(pid) + "/task/" +
                std::to_string(pid) + "/children";
    std::istringstream pids(readFile(task));
    std::map<std::string, pid_t> children;
    for (pid_t child; pids >> child;)
    {
        auto name = readFile("/proc/" + std::to_string(child) + "/comm");
        // The name in comm ends with a newline and holds at most 15 characters, so
        // "systemd-journald" appears as "systemd-journal". Of two children with the same name the
        // first is kept.
        children.emplace(name.substr(0, name.find('\n')), child);
    }
    return children;
}

// Compares the targets of the process's descriptor links with `path` as text, so `path` must be
// absolute and free of symbolic links. A descriptor directory that cannot be opened also gives
// false.
bool holdsFile(pid_t pid, const std::string& path)
{
    std::error_code error;
    for (const auto& fd : std::filesystem::directory_iterator(
             "/proc/" + std::to_string(pid) + "/fd", error))
    {
        if (std::filesystem::read_symlink(fd.path(), error) == path)
        {
            return true;
        }
    }
    return false;
}

// velkorn-sim as a user starts it, read as it prints; it has printed its
// state directory once constructed. When it goes it is stopped with
// SIGTERM (unless it has ended), and a directory it made is removed, also
// when the test fails.
class LauncherRun
{
  public:
    // The launcher starts here, as `process` is the first member. Without --dir among the options
    // it creates a directory of its own, which this object then has to see removed.
    explicit LauncherRun(const std::vector<std::string>& options) :
        process(launcherArgv(options)),
        madeItsDirectory(std::find(options.begin(), options.end(), "--dir") ==
                         options.end())
    {
        try
        {
            process.waitLine(
                [this](std::string_view printed)
                {
                    auto named = namedDirectory(printed);
                    if (named)
                    {
                        stateDir = *named;
                    }
                    return named.has_value();
                },
                startDeadline);
        }
        catch (...)
        {
            // A constructor that throws gets no destructor call, so the launcher is stopped here
            // before the error goes on.
            end(SIGTERM);
            throw;
        }
    }
    ~LauncherRun()
    {
        // An exception that left a destructor would end the whole test program, so it is turned
        // into a failure of this test.
        try
        {
            end(SIGTERM);
        }
        catch (const std::exception& e)
        {
            ADD_FAILURE() << "the launcher did not stop: " << e.what();
        }
        // Needed when the launcher leaves its directory behind, as with --keep. If it is already
        // gone, nothing happens.
        if (madeItsDirectory && !stateDir.empty())
        {
            std::error_code ignored;
            std::filesystem::remove_all(stateDir, ignored);
        }
    }
    LauncherRun(const LauncherRun&) = delete;
    LauncherRun& operator=(const LauncherRun&) = delete;

    pid_t pid() const
    {
        return process.pid();
    }
    const std::string& dir() const
    {
        return stateDir;
    }
    const std::vector<std::string>& lines() const
    {
        return process.lines();
    }
    void waitForLine(const std::string& line)
    {
        process.waitLine([&](std::string_view printed)
                         { return printed == line; },
                         startDeadline);
    }
    // Sends `signo` unless it has ended, then waitForEnd().
    int end(int signo)
    {
        // Once the status is known the process has been waited for and its PID may belong to
        // another one, so no signal is sent. This lets the destructor call end() after a test did.
        if (!status)
        {
            process.signal(signo);
        }
        return waitForEnd();
    }
    // The exit status once it has ended.
    int waitForEnd()
    {
        if (!status)
        {
            // Waits a single time and keeps the result, so later calls return the same status.
            status = process.wait(stopDeadline);
        }
        return *status;
    }

  private:
    // Static, because it runs while `process` is being initialised, before the other members
    // exist.
    static std::vector<std::string>
    launcherArgv(const std::vector<std::string>& options)
    {
        std::vector<std::string> argv = {SIM_LAUNCHER_PATH};
        argv.insert(argv.end(), options.begin(), options.end());
        return argv;
    }

    PipedProcess process;
    bool madeItsDirectory;
    std::string stateDir;
    std::optional<int> status;
};

// A directory of the test's own for --dir, removed when the test ends.
class StateDirectoryUseTest : public testing::Test
{
  protected:
    void SetUp() override
    {
        // mkdtemp writes the final name over the X characters, so this must be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/velkorn-state-use.XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        given = pattern;
    }
    void TearDown() override
    {
        std::filesystem::remove_all(given);
    }

    std::string given;
};

struct RemovalCase
{
    const char* name;
    std::vector<std::string> options; // --no-service, and --dir when given
    // The test adds --dir itself, since the path is known only after SetUp has run, long after the
    // table was built.
    bool givenDir;
    int signo;
    bool removed;
};

class StateDirectoryRemovalTest
    : public StateDirectoryUseTest,
      public testing::WithParamInterface<RemovalCase>
{
};

TEST_P(StateDirectoryRemovalTest, OnlyTheDirectoryItMadeGoesWhenItStops)
{
    const auto& c = GetParam();
    auto options = c.options;
    if (c.givenDir)
    {
        options.insert(options.end(), {"--dir", given});
    }
    // Declared outside any inner block so that the checks after end() run before its destructor,
    // which would remove a directory left behind and hide the difference.
    LauncherRun launcher(options);
    if (c.givenDir)
    {
        EXPECT_EQ(launcher.dir(), given);
    }
    else
    {
        EXPECT_THAT(launcher.dir(), StartsWith("/tmp/velkorn-sim."));
    }
    EXPECT_EQ(readFile(launcher.dir() + "/events"), "ready\n");

    // The launcher handles the signal and exits with 0. Had the signal killed it, the status would
    // be 128 plus its number, as with SIGKILL further below.
    EXPECT_EQ(launcher.end(c.signo), 0);
    EXPECT_EQ(std::filesystem::exists(launcher.dir()), !c.removed);
    if (!c.removed)
    {
        // A directory that stays must keep its content too, not just exist.
        EXPECT_TRUE(std::filesystem::exists(launcher.dir() + "/events"));
    }
}

// What a script or a person needs to reach it: the directory alone on the
// first line, the bus, then that it is ready.
TEST_F(StateDirectoryUseTest, PrintsItsDirectoryItsBusAndThatItIsReady)
{
    LauncherRun launcher({"--no-service", "--dir", given});
    // lines() holds only what has been read so far, so the last expected line is awaited before
    // the list is compared.
    launcher.waitForLine("ready");
    EXPECT_THAT(launcher.lines(),
                testing::ElementsAre(
                    given, "bus unix:path=" + given + "/bus/system_bus_socket",
                    "ready"));
    EXPECT_EQ(readFile(given + "/events"), "ready\n");
}

// The signals vary while the rule stays: a directory goes only if the launcher made it and --keep
// was not given.
INSTANTIATE_TEST_SUITE_P(
    Stops, StateDirectoryRemovalTest,
    testing::Values(
        RemovalCase{
            "MadeGoesAtSigterm", {"--no-service"}, false, SIGTERM, true},
        RemovalCase{"MadeGoesAtCtrlC", {"--no-service"}, false, SIGINT, true},
        RemovalCase{"MadeGoesWhenTheTerminalCloses",
                    {"--no-service"},
                    false,
                    SIGHUP,
                    true},
        RemovalCase{"MadeAndKeptStays",
                    {"--no-service", "--keep"},
                    false,
                    SIGTERM,
                    false},
        RemovalCase{"GivenStays", {"--no-service"}, true, SIGTERM, false},
        RemovalCase{
            "GivenStaysAtCtrlC", {"--no-service"}, true, SIGINT, false}),
    [](const auto& info) { return info.param.name; });

TEST_F(StateDirectoryUseTest, ADirectoryItMadeGoesWhenItFails)
{
    LauncherRun launcher({"--no-service"});
    auto children = childrenOf(launcher.pid());
    // Fatal, because operator[] would insert a PID of 0 for a missing name, and kill() with 0
    // signals the test's own process group.
    ASSERT_TRUE(children.contains("dbus-daemon"));
    ASSERT_EQ(::kill(children["dbus-daemon"], SIGKILL), 0);
    // No signal goes to the launcher: it has to notice the loss of its bus daemon and end by
    // itself, with status 1.
    EXPECT_EQ(launcher.waitForEnd(), 1);
    EXPECT_FALSE(std::filesystem::exists(launcher.dir()));
}

TEST_F(StateDirectoryUseTest, TheDemoSaysItsDirectoryGoesAndRemovesIt)
{
    LauncherRun demo({"--demo"});
    EXPECT_THAT(demo.lines(),
                testing::Contains(std::string(readyPrefix) + demo.dir() +
                                  " (removed when it stops; --keep keeps it)"));
    EXPECT_EQ(demo.end(SIGINT), 0);
    EXPECT_FALSE(std::filesystem::exists(demo.dir()));
}

TEST_F(StateDirectoryUseTest, AHeldDirectoryIsRefusedAndItsLauncherGoesOn)
{
    LauncherRun first({"--no-service", "--dir", given});
    auto eventsBefore = readFile(given + "/events");

    // Run directly and not as a LauncherRun, whose constructor would wait for a directory line
    // that a refused launcher does not print.
    auto second =
        runProcess({SIM_LAUNCHER_PATH, "--no-service", "--dir", given},
                   environmentWith({}));
    EXPECT_EQ(second.status, 1);
    EXPECT_EQ(second.out, "");
    EXPECT_EQ(second.err, "velkorn-sim: " + given +
                              " is in use by another velkorn-sim (PID " +
                              std::to_string(first.pid()) +
                              "); stop that one or give another --dir\n");

    auto status = simctl(given, {"status"});
    EXPECT_EQ(status.status, 0) << status.err;
    // The newlines on both sides make the match exact, so PID 12 is not found in "launcher 123".
    EXPECT_THAT(status.out,
                HasSubstr("\nlauncher " + std::to_string(first.pid()) + "\n"));
    // The refused launcher must not have touched the directory, so the log is still the same, byte
    // for byte.
    EXPECT_EQ(readFile(given + "/events"), eventsBefore);
    BusClient bus("unix:path=" + given + "/" +
                  std::string(state_dir::busSocket));
    EXPECT_NO_THROW(bus.nameOwner(hostStateName));
    EXPECT_EQ(first.end(SIGTERM), 0);
}

TEST_F(StateDirectoryUseTest, NoChildOfTheLauncherHoldsTheLock)
{
    LauncherRun launcher({"--no-service", "--dir", given});
    const auto lock = given + "/" + std::string(state_dir::lock);
    // Shows that holdsFile() recognises the lock by this path. Without it the false results below
    // would prove nothing.
    EXPECT_TRUE(holdsFile(launcher.pid(), lock));
    auto children = childrenOf(launcher.pid());
    // Makes sure that the loop has real children to check and does not pass on an empty map.
    EXPECT_TRUE(children.contains("systemd-journal"));
    EXPECT_TRUE(children.contains("dbus-daemon"));
    for (const auto& [name, pid] : children)
    {
        EXPECT_FALSE(holdsFile(pid, lock)) << name;
    }
}

TEST_F(StateDirectoryUseTest, SocketsOfAKilledLauncherAreReplacedByTheNext)
{
    {
        LauncherRun killed({"--no-service", "--dir", given});
        // SIGKILL cannot be handled, so the launcher has no chance to clean up. The expected
        // status is 128 + 9 = 137.
        EXPECT_EQ(killed.end(SIGKILL), 128 + SIGKILL);
    }
    // The leftover sockets are the starting point of this test: were they absent, the next
    // launcher would have nothing to replace.
    for (auto name : {state_dir::control, state_dir::busSocket})
    {
        EXPECT_TRUE(std::filesystem::is_socket(given + "/" + std::string(name)))
            << name;
    }
    // The control socket still exists as a file, but nobody listens on it, so the command fails.
    EXPECT_EQ(simctl(given, {"status"}).status, 1);

    LauncherRun next({"--no-service", "--dir", given});
    auto status = simctl(given, {"status"});
    EXPECT_EQ(status.status, 0) << status.err;
    EXPECT_THAT(status.out,
                HasSubstr("\nlauncher " + std::to_string(next.pid()) + "\n"));
    BusClient bus("unix:path=" + given + "/" +
                  std::string(state_dir::busSocket));
    EXPECT_NO_THROW(bus.nameOwner(hostStateName));
    EXPECT_EQ(next.end(SIGTERM), 0);
}

} // namespace
} // namespace sim
