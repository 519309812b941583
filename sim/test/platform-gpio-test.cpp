/*
 * Exercises the platform's GPIO lines from both ends: control commands set, hold, hide and read
 * lines, while a probe program inside the platform looks them up, requests, reads and drives them.
 * A test typically prepares a line by control command, gives the probe one list of steps, and
 * compares the probe's output and then the log of operations. The steps of one run share a
 * process, so a request lasts until a release step or the end of that run. The last two tests
 * start a service: first the probe itself under several wrappers, then the platform's default one
 * on the bus.
 */
#include "elf-needed.hpp"
#include "platform.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <future>
#include <sstream>

namespace sim
{
namespace
{

using namespace std::chrono_literals;
using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::HasSubstr;

constexpr auto deadline = 10s;
// valgrind takes its time to start a program.
constexpr auto wrapperDeadline = 60s;

// The newline at the end of the text adds no empty last element, and empty text gives an empty
// vector, so an empty log matches ElementsAre().
std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> result;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);)
    {
        result.push_back(line);
    }
    return result;
}

std::vector<std::string> probeCommand(const std::vector<std::string>& steps)
{
    std::vector<std::string> argv = {GPIO_PROBE_PATH};
    argv.insert(argv.end(), steps.begin(), steps.end());
    return argv;
}

// Judged by the program's dynamic dependencies; the prefix ends in a dot, so any version of the
// library's file name matches.
bool sanitized(const std::string& program)
{
    auto needed = neededLibraries(program);
    return std::ranges::any_of(needed, [](const std::string& library)
                               { return library.starts_with("libasan."); });
}

// The platform runs no service, so the operations logged are those of the probe. Each test gets a
// new fixture, and with it a log that starts empty.
class PlatformGpioTest : public testing::Test
{
  protected:
    // The probe's output lines, inside the platform with the preload.
    std::vector<std::string> probe(const std::vector<std::string>& steps)
    {
        std::string out;
        // A refused step such as "EBUSY" or "none" is ordinary output and still ends in status 0.
        // A bad status does not stop the test, so the lines printed so far are compared as well.
        EXPECT_EQ(platform.runWithGpio(probeCommand(steps), &out), 0);
        return lines(out);
    }
    std::vector<std::string> operations()
    {
        return lines(platform.ctl({"gpio", "log"}));
    }

    Platform platform{{.startService = false}};
};

TEST_F(PlatformGpioTest, EachLineIsFoundByNameOnItsChip)
{
    EXPECT_THAT(probe({"find", "VW_FM_BIOS_POST_CMPLT_N", "find",
                       "VW_DIMM_I3C_SWITCH", "find", "SEL_CPU0_I3C_DDR_SW",
                       "find", "SEL_CPU1_I3C_DDR_SW", "find", "NO_SUCH_LINE"}),
                ElementsAre("gpiochip0 3", "gpiochip0 5", "gpiochip1 3",
                            "gpiochip1 4", "none"));
    // Lookups alone are no operations on a line.
    EXPECT_THAT(operations(), ElementsAre());
}

struct InputCase
{
    const char* name;
    std::string line;
    std::string level;
};

class GpioInputTest : public PlatformGpioTest,
                      public testing::WithParamInterface<InputCase>
{
};

TEST_P(GpioInputTest, ReadsTheLevelTheTestSet)
{
    const auto& c = GetParam();
    platform.ctl({"gpio", "set", c.line, c.level});
    EXPECT_THAT(probe({"request", c.line, "in", "tressidor", "get", c.line}),
                ElementsAre("ok", c.level));
    EXPECT_EQ(platform.ctl({"gpio", "get", c.line}), c.level + "\n");
    // The probe was given no release step, yet a release is logged: the end of its process gives
    // the line back.
    EXPECT_THAT(operations(),
                ElementsAre("request " + c.line + " tressidor input",
                            "read " + c.line + " " + c.level,
                            "release " + c.line));
}

// Both levels for each wire, so that a line stuck at its starting level fails one of its two
// cases.
INSTANTIATE_TEST_SUITE_P(
    Wires, GpioInputTest,
    testing::Values(
        InputCase{"PostCompleteAsserted", "VW_FM_BIOS_POST_CMPLT_N", "0"},
        InputCase{"PostCompleteDeasserted", "VW_FM_BIOS_POST_CMPLT_N", "1"},
        InputCase{"DimmSwitchToBmc", "VW_DIMM_I3C_SWITCH", "1"},
        InputCase{"DimmSwitchToBios", "VW_DIMM_I3C_SWITCH", "0"}),
    [](const auto& info) { return info.param.name; });

struct OutputCase
{
    const char* name;
    std::string line;
    std::string before;
    std::string driven;
};

class GpioOutputTest : public PlatformGpioTest,
                       public testing::WithParamInterface<OutputCase>
{
};

TEST_P(GpioOutputTest, KeepsTheDrivenLevelAfterRelease)
{
    const auto& c = GetParam();
    // Starts at the opposite of the driven level, so the level read at the end can only come from
    // the probe's request.
    platform.ctl({"gpio", "set", c.line, c.before});
    EXPECT_THAT(probe({"request", c.line, "out=" + c.driven, "velkorn", "info",
                       c.line, "release", c.line, "info", c.line}),
                ElementsAre("ok", "output used velkorn", "ok", "output free"));
    EXPECT_EQ(platform.ctl({"gpio", "get", c.line}), c.driven + "\n");
    // The two info steps leave no trace here; only the request and the release count as
    // operations.
    EXPECT_THAT(operations(),
                ElementsAre("request " + c.line + " velkorn output " + c.driven,
                            "release " + c.line));
}

INSTANTIATE_TEST_SUITE_P(
    SelectLines, GpioOutputTest,
    testing::Values(
        OutputCase{"Cpu0ToBmc", "SEL_CPU0_I3C_DDR_SW", "0", "1"},
        OutputCase{"Cpu1ToBmc", "SEL_CPU1_I3C_DDR_SW", "0", "1"},
        OutputCase{"Cpu0BackToBios", "SEL_CPU0_I3C_DDR_SW", "1", "0"},
        OutputCase{"Cpu1BackToBios", "SEL_CPU1_I3C_DDR_SW", "1", "0"}),
    [](const auto& info) { return info.param.name; });

TEST_F(PlatformGpioTest, LevelIsReadAfreshWhileTheRequestStays)
{
    const std::string line = "VW_DIMM_I3C_SWITCH";
    // probe() returns only when the program ends, so it runs on a second thread while this one
    // changes the level under it.
    auto run = std::async(std::launch::async,
                          [&]
                          {
                              return probe({"request", line, "in", "tressidor",
                                            "get", line, "await", line, "1"});
                          });
    // The change must wait for the first read. Set earlier, the level could already be 1 at "get",
    // and the output would be ok, 1, 1 instead of ok, 0, 1.
    platform.waitGpioOperation([&](std::string_view operation)
                               { return operation == "read " + line + " 0"; },
                               deadline);
    platform.ctl({"gpio", "set", line, "1"});
    EXPECT_THAT(run.get(), ElementsAre("ok", "0", "1"));
}

TEST_F(PlatformGpioTest, LineHeldByAnotherConsumerIsBusy)
{
    const std::string line = "VW_DIMM_I3C_SWITCH";
    platform.ctl({"gpio", "hold", line, "host-tool"});
    EXPECT_THAT(probe({"info", line, "request", line, "in", "tressidor"}),
                ElementsAre("input used host-tool", "EBUSY"));
    platform.ctl({"gpio", "release", line});
    EXPECT_THAT(probe({"info", line, "request", line, "in", "tressidor"}),
                ElementsAre("input free", "ok"));
    // The hold and release by control command are not logged; the one release here belongs to the
    // probe's successful request.
    EXPECT_THAT(operations(),
                ElementsAre("refused " + line + " tressidor EBUSY",
                            "request " + line + " tressidor input",
                            "release " + line));
}

TEST_F(PlatformGpioTest, SecondRequestInTheSameProcessIsBusy)
{
    const std::string line = "SEL_CPU0_I3C_DDR_SW";
    EXPECT_THAT(probe({"request", line, "out=1", "first", "request", line,
                       "out=0", "second"}),
                ElementsAre("ok", "EBUSY"));
    // The refused request asked for 0. The line still has the first request's 1, so a refusal does
    // not touch the level.
    EXPECT_EQ(platform.ctl({"gpio", "get", line}), "1\n");
}

TEST_F(PlatformGpioTest, AbsentLineIsNotFoundUntilPresentAgain)
{
    platform.ctl({"gpio", "absent", "SEL_CPU1_I3C_DDR_SW"});
    EXPECT_THAT(
        probe({"find", "SEL_CPU1_I3C_DDR_SW", "find", "SEL_CPU0_I3C_DDR_SW"}),
        ElementsAre("none", "gpiochip1 3"));
    platform.ctl({"gpio", "present", "SEL_CPU1_I3C_DDR_SW"});
    EXPECT_THAT(probe({"find", "SEL_CPU1_I3C_DDR_SW"}),
                ElementsAre("gpiochip1 4"));
}

TEST_F(PlatformGpioTest, WiresCannotBeDriven)
{
    const std::string wire = "VW_FM_BIOS_POST_CMPLT_N";
    // The failed output request leaves the wire free, which is why the input request after it
    // succeeds; setting a line requested as input is then refused with EPERM.
    EXPECT_THAT(probe({"request", wire, "out=0", "velkorn", "request", wire,
                       "in", "tressidor", "set", wire, "0"}),
                ElementsAre("EIO", "ok", "EPERM"));
    EXPECT_EQ(platform.ctl({"gpio", "get", wire}), "1\n");
}

TEST_F(PlatformGpioTest, OperationsAreLoggedInOrderAndMirroredAsEvents)
{
    const std::string line = "SEL_CPU1_I3C_DDR_SW";
    probe({"request", line, "out=1", "my probe", "get", line, "set", line, "0",
           "release", line});
    // The space in the consumer name is logged as \x20, which keeps the fields of an operation
    // separable by spaces.
    std::vector<std::string> expected = {
        "request " + line + " my\\x20probe output 1", "read " + line + " 1",
        "set " + line + " 0", "release " + line};
    EXPECT_THAT(operations(), ElementsAreArray(expected));
    std::vector<std::string> mirrored;
    for (const auto& event : platform.events())
    {
        if (event.starts_with("gpio "))
        {
            // Drops the five characters of "gpio ", so "gpio read X 1" is compared as "read X 1".
            mirrored.push_back(event.substr(5));
        }
    }
    EXPECT_THAT(mirrored, ElementsAreArray(expected));
}

TEST_F(PlatformGpioTest, ControlRejectsUnknownLinesAndLevels)
{
    EXPECT_THAT(
        [&] {
            platform.ctl({"gpio", "set", "NO_SUCH_LINE", "1"});
        },
        testing::ThrowsMessage<std::runtime_error>(
            HasSubstr("unknown GPIO line 'NO_SUCH_LINE'")));
    EXPECT_THAT(
        [&] {
            platform.ctl({"gpio", "set", "VW_DIMM_I3C_SWITCH", "2"});
        },
        testing::ThrowsMessage<std::runtime_error>(
            HasSubstr("usage: velkorn-simctl gpio set LINE 0|1")));
    // The rejected level 2 left the line as it was.
    EXPECT_EQ(platform.ctl({"gpio", "get", "VW_DIMM_I3C_SWITCH"}), "0\n");
}

struct WrapperCase
{
    const char* name;
    std::string wrapper;
};

class GpioServiceTest : public testing::TestWithParam<WrapperCase>
{
};

TEST_P(GpioServiceTest, ServiceFindsTheLines)
{
    const auto& c = GetParam();
    // Decided before the platform is built, so a skipped case starts nothing. Valgrind and
    // AddressSanitizer cannot work on the same process.
    if (c.wrapper.starts_with("valgrind") && sanitized(GPIO_PROBE_PATH))
    {
        GTEST_SKIP() << "valgrind cannot run sanitized programs";
    }
    // The probe takes the service's place, so what it prints turns up as "stdout ..." events and
    // its exit status is the service's.
    Platform platform(
        {.serviceCommand = probeCommand({"find", "SEL_CPU0_I3C_DDR_SW"}),
         .serviceWrapper = c.wrapper});
    EXPECT_EQ(platform.waitExit(wrapperDeadline), 0);
    EXPECT_THAT(platform.events(), testing::Contains("stdout gpiochip1 3"));
}

// With --error-exitcode=99 an error that valgrind finds turns the exit status into 99, and the
// check for 0 fails.
INSTANTIATE_TEST_SUITE_P(
    Wrappers, GpioServiceTest,
    testing::Values(WrapperCase{"Direct", ""},
                    WrapperCase{"ThroughEnv", "/usr/bin/env"},
                    WrapperCase{"UnderValgrind",
                                "valgrind -q --error-exitcode=99"}),
    [](const auto& info) { return info.param.name; });

// The service: sd-bus and Asio open and close fds all the time.
TEST(GpioVelkornTest, ServiceRunsOnTheBusWithThePreload)
{
    Platform platform;
    auto at =
        platform.waitEvent([](std::string_view event)
                           { return event.starts_with("service-started "); },
                           deadline);
    // "service-started " has 16 characters; what follows is the process id, used for /proc here
    // and for the bus owner below.
    auto pid = platform.events().at(at).substr(16);
    platform.waitEvent([](std::string_view event)
                       { return event == "stdout readDimmI3cSwitch stop"; },
                       deadline);
    // The maps file lists every library mapped into the process, so it shows that the preload
    // reached the service itself.
    std::ifstream maps("/proc/" + pid + "/maps");
    std::stringstream mapped;
    mapped << maps.rdbuf();
    EXPECT_THAT(mapped.str(), HasSubstr("libvelkorn-sim-gpio.so"));

    std::string owner;
    ASSERT_EQ(
        platform.runInside(
            {"busctl", "--system", "call", "org.freedesktop.DBus",
             "/org/freedesktop/DBus", "org.freedesktop.DBus",
             "GetConnectionUnixProcessID", "s", "xyz.openbmc_project.Velkorn"},
            &owner),
        0);
    // busctl prints the type and then the value, as in "u 123"; equality ties the bus name to the
    // very process that was started.
    EXPECT_EQ(owner, "u " + pid + "\n");
    std::string tree;
    ASSERT_EQ(platform.runInside({"busctl", "--system", "tree", "--list",
                                  "xyz.openbmc_project.Velkorn"},
                                 &tree),
              0);
    EXPECT_THAT(tree, HasSubstr("/xyz/openbmc_project/misc"));
}

} // namespace
} // namespace sim
