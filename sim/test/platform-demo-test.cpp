#include "piped-process.hpp"
#include "process.hpp"
#include "system-error.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <ftw.h>
#include <sstream>

namespace sim
{
namespace
{

using namespace std::chrono_literals;
using testing::Contains;
using testing::HasSubstr;

constexpr auto startDeadline = 20s;
constexpr auto deadline = 10s;
// Beyond the launcher's own grace for stopping the service.
constexpr auto stopDeadline = 30s;
constexpr const char* mailboxArguments =
    " xyz.openbmc_project.Velkorn /xyz/openbmc_project/misc/mailbox/3"
    " xyz.openbmc_project.Misc.Mailbox Value";

int removeEntry(const char* path, const struct stat*, int, FTW*)
{
    return ::remove(path);
}

// A fresh directory for the platform's state, removed with all it holds.
class TemporaryDirectory
{
  public:
    TemporaryDirectory()
    {
        if (!::mkdtemp(dir.data()))
        {
            throwErrno("mkdtemp");
        }
    }
    ~TemporaryDirectory()
    {
        ::nftw(dir.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
    }
    TemporaryDirectory(const TemporaryDirectory&) = delete;
    TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;

    const std::string& path() const
    {
        return dir;
    }

  private:
    std::string dir = "/tmp/velkorn-demo.XXXXXX";
};

std::function<bool(std::string_view)> containing(const std::string& text)
{
    return [text](std::string_view line)
    { return line.find(text) != std::string_view::npos; };
}

// A line of the view: the text after its time.
std::function<bool(std::string_view)> viewLine(const std::string& text)
{
    return [text](std::string_view line)
    { return line.size() > 13 && line.substr(13) == text; };
}

std::vector<std::string> words(const std::string& line)
{
    std::istringstream stream(line);
    std::vector<std::string> all;
    for (std::string word; stream >> word;)
    {
        all.push_back(word);
    }
    return all;
}

TEST(DemoTest, ShowsHowToReachThePlatformThenItsChangesUntilCtrlC)
{
    TemporaryDirectory dir;
    PipedProcess demo({SIM_LAUNCHER_PATH, "--demo", "--dir", dir.path()});

    demo.waitLine(containing("  bus:  unix:path=" + dir.path() +
                             "/bus/system_bus_socket"),
                  startDeadline);
    auto setProperty = demo.waitLine(
        containing(std::string(" set-property") + mailboxArguments + " y 42"),
        deadline);
    demo.waitLine(containing(std::string(" get-property") + mailboxArguments),
                  deadline);
    demo.waitLine(viewLine("synced"), deadline);

    // The host was powered on through the host model, or the launcher said
    // why not.
    const auto& banner = demo.lines();
    bool poweredOn = std::any_of(banner.begin(), banner.end(),
                                 containing("powering the host on"));
    if (poweredOn)
    {
        // A slow start may find the host running already, before "synced".
        demo.waitLineSinceStart(viewLine("host CurrentHostState Running"),
                                deadline);
    }
    else
    {
        EXPECT_THAT(banner, Contains(HasSubstr("the host stays off")));
    }

    // The printed busctl command works as printed, and the view shows it.
    demo.waitLineSinceStart(viewLine("bus mailbox/3 Value 0"), deadline);
    auto busctl = runProcess(words(setProperty), environmentWith({}));
    ASSERT_EQ(busctl.status, 0) << busctl.err;
    demo.waitLine(viewLine("bus mailbox/3 Value 42"), deadline);
    auto device =
        runProcess({SIM_CTL_PATH, "--dir", dir.path(), "mbox", "writes"},
                   environmentWith({}));
    EXPECT_THAT(device.out, HasSubstr("3 42\n"));

    demo.signal(SIGINT);
    // The output ends only once the view is gone too.
    EXPECT_EQ(demo.wait(stopDeadline), 0);
}

TEST(DemoTest, OnATerminalTheViewTellsTheDirectoryAndTakesItsKey)
{
    TemporaryDirectory dir;
    PipedProcess demo({SIM_LAUNCHER_PATH, "--demo", "--dir", dir.path()},
                      PseudoTerminal{.columns = 160, .rows = 50});

    // The screen says where the platform is and how to reach it, and which
    // key does what.
    demo.waitLine(containing("dir       " + dir.path()), startDeadline);
    auto reach = demo.waitLineSinceStart(containing("simctl    "), deadline);
    EXPECT_THAT(reach, HasSubstr("/velkorn-simctl --dir " + dir.path()));
    demo.waitLineSinceStart(
        containing("journal   latest records of the service, info and above"),
        deadline);
    demo.waitLineSinceStart(containing("d: show debug records   Ctrl-C: quit"),
                            deadline);
    // Keys reach the view as they are typed, unechoed.
    EXPECT_EQ(demo.terminalSettings().c_lflag & (ECHO | ICANON), 0U);

    demo.type("d");
    demo.waitLine(containing("latest records of the service, debug too"),
                  deadline);
    demo.waitLine(containing("d: hide debug records   Ctrl-C: quit"), deadline);
    // The host is on: the service's polls log debug records.
    demo.waitLine(containing(" debug   \""), deadline);
    demo.type("d");
    demo.waitLine(
        containing("journal   latest records of the service, info and above"),
        deadline);

    demo.signal(SIGINT);
    EXPECT_EQ(demo.wait(stopDeadline), 0);
    // The terminal is as it was: echo and line editing again.
    EXPECT_EQ(demo.terminalSettings().c_lflag & (ECHO | ICANON),
              static_cast<tcflag_t>(ECHO | ICANON));
}

TEST(DemoTest, PrintsNoTerminalControlWithoutATerminal)
{
    TemporaryDirectory dir;
    PipedProcess demo({SIM_LAUNCHER_PATH, "--demo", "--dir", dir.path()});
    demo.waitLine(viewLine("synced"), startDeadline);
    demo.signal(SIGTERM);
    EXPECT_EQ(demo.wait(stopDeadline), 0);
    for (const auto& line : demo.lines())
    {
        EXPECT_THAT(line, testing::Not(HasSubstr("\x1b"))) << line;
    }
}

} // namespace
} // namespace sim
