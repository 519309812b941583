/*
 * Checks that scenario scripts run step by step against a simulated platform, and that a failing
 * or unusable script is reported by name and reason. A test writes its script to a temporary file
 * or takes a shipped one, runs it with velkorn-simctl, and examines the exit status and both
 * output streams. The printed output is parsed back into steps, whose order, times and output are
 * compared, and platform.ctl then confirms the state that the script left. Status 1 means that a
 * step failed while running, and 2 that the script was refused before its first step. Tests of
 * shipped scenarios start a default Platform; the others keep the service off.
 */
#include "platform.hpp"
#include "process.hpp"
#include "simctl-process.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

namespace sim
{
namespace
{

using namespace std::chrono_literals;
using testing::AllOf;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;

// A scenario file in a directory of its own, removed with it.
class ScenarioFile
{
  public:
    explicit ScenarioFile(std::string_view text)
    {
        // mkdtemp overwrites the X characters in place with a unique suffix, so the pattern has to
        // be a modifiable string. The unique directory keeps tests running at the same time apart.
        std::string pattern =
            (std::filesystem::temp_directory_path() / "scenario.XXXXXX")
                .string();
        // Throwing here leaves nothing to clean up: no directory was made, and the destructor does
        // not run for an object whose constructor threw.
        if (::mkdtemp(pattern.data()) == nullptr)
        {
            throw std::runtime_error("mkdtemp failed");
        }
        directory = pattern;
        file = directory + "/steps.scenario";
        // The temporary stream is closed at the end of this statement, so the text is in the file
        // before any process is given the path.
        std::ofstream(file) << text;
    }
    ~ScenarioFile()
    {
        // The overload taking an error code reports a failed removal there instead of throwing,
        // since an exception leaving a destructor would end the test program.
        std::error_code ignored;
        std::filesystem::remove_all(directory, ignored);
    }
    // A copy would share the directory, and whichever object was destroyed first would delete the
    // file under the other.
    ScenarioFile(const ScenarioFile&) = delete;
    ScenarioFile& operator=(const ScenarioFile&) = delete;

    const std::string& path() const
    {
        return file;
    }

  private:
    std::string directory;
    std::string file;
};

// Hands back the result of a failing script too, so that tests can compare its status and error
// text.
ProcessResult runScript(Platform& platform, const std::string& file)
{
    return test::runSimctl(platform, {"script", file});
}

// The same, with the file on standard input ("script -").
ProcessResult runScriptFromStdin(Platform& platform, const std::string& file)
{
    // The program path, platform directory and file arrive as $0, $1 and $2, so none of them needs
    // quoting in the script. exec replaces the shell, which makes the status that of
    // velkorn-simctl itself.
    return runProcess({"/bin/sh", "-c",
                       R"(exec "$0" --dir "$1" script - <"$2")", SIM_CTL_PATH,
                       platform.dir(), file},
                      environmentWith({}));
}

// One way of handing a scenario to velkorn-simctl. Tests loop over these to require the same
// behaviour from a named file and from standard input.
struct Runner
{
    std::string_view name;
    ProcessResult (*run)(Platform&, const std::string&);
    // How error messages name the scenario.
    std::string (*nameOf)(const std::string& path);
};

// The list is built on the first call and shared afterwards. Its lambdas capture nothing, which is
// what lets them convert to plain function pointers.
const std::vector<Runner>& runners()
{
    static const std::vector<Runner> all = {
        {"file", &runScript, [](const std::string& path) { return path; }},
        {"stdin", &runScriptFromStdin,
         [](const std::string&) { return std::string("<stdin>"); }},
    };
    return all;
}

// A printed step: "[+SECONDS] STEP" and the lines of output under it.
struct PrintedStep
{
    double seconds;
    std::string step;
    // Without the two spaces that indent them in the printed text.
    std::vector<std::string> output;
};

// The step of a "[+SECONDS] STEP" line, whose SECONDS have three decimals.
std::optional<PrintedStep> printedHeader(const std::string& line)
{
    if (!line.starts_with("[+"))
    {
        return std::nullopt;
    }
    size_t end = line.find("s] ");
    size_t point = line.find('.');
    // True when the range from `from` up to `to` is not empty and holds only digits. If no other
    // character follows at all, the search gives npos, which also compares as beyond `to`.
    auto digits = [&line](size_t from, size_t to)
    { return from < to && line.find_first_not_of("0123456789", from) >= to; };
    // In "[+0.300s] mbox dump" the point is at 3 and the end at 7, exactly four further on, with
    // digits at 2 and from 4 to 6. The npos tests come first, because adding 4 to npos would wrap
    // round to a small number.
    if (end == std::string::npos || point == std::string::npos ||
        end != point + 4 || !digits(2, point) || !digits(point + 1, end))
    {
        return std::nullopt;
    }
    // For that line the number is the five characters from 2, "0.300", and the step starts at 10,
    // after the three characters "s] ".
    return PrintedStep{
        std::stod(line.substr(2, end - 2)), line.substr(end + 3), {}};
}

// Splits the output of a script into steps: a header opens a new step, and an indented line
// belongs to the latest one. Anything else fails the test, including an indented line before the
// first header, for which there is no step to add to.
std::vector<PrintedStep> printedSteps(const std::string& out)
{
    std::vector<PrintedStep> steps;
    std::istringstream stream(out);
    for (std::string line; std::getline(stream, line);)
    {
        if (auto header = printedHeader(line))
        {
            steps.push_back(std::move(*header));
        }
        else if (!steps.empty() && line.starts_with("  "))
        {
            steps.back().output.push_back(line.substr(2));
        }
        else
        {
            // ADD_FAILURE lets parsing go on and works in a function that returns a value, where
            // the fatal gtest macros do not compile.
            ADD_FAILURE() << "unexpected output line: " << line;
        }
    }
    return steps;
}

std::vector<std::string> stepsOf(const std::vector<PrintedStep>& printed)
{
    std::vector<std::string> steps;
    steps.reserve(printed.size());
    for (const auto& step : printed)
    {
        steps.push_back(step.step);
    }
    return steps;
}

PlatformOptions withoutService()
{
    return {.startService = false};
}

TEST(PlatformScenario, RunsTimedStepsAndShowsTheirOutput)
{
    // Eight lines give six steps: the comment line and the blank line are not printed, and neither
    // are the time prefixes or the comment after the last command.
    const ScenarioFile scenario("# plain commands of the platform, timed\n"
                                "mbox host-write 3 165\n"
                                "wait-event 'mbox-host-write 3 165'\n"
                                "\n"
                                "+300ms reg sio29_status set 42\n"
                                "@500ms mbox host-write-many 4=1 5=2\n"
                                "wait-event 'mbox-host-write 5 *' 2s\n"
                                "mbox dump   # every register\n");
    for (const auto& runner : runners())
    {
        SCOPED_TRACE(runner.name);
        // A new platform for each way of running, so that register values left by the first run
        // cannot satisfy the checks of the second.
        Platform platform(withoutService());
        auto result = runner.run(platform, scenario.path());
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.err, "");

        auto printed = printedSteps(result.out);
        // A fatal check, since the lines below index the list and rely on there being six steps.
        ASSERT_THAT(
            stepsOf(printed),
            ElementsAre(
                "mbox host-write 3 165", "wait-event 'mbox-host-write 3 165'",
                "reg sio29_status set 42", "mbox host-write-many 4=1 5=2",
                "wait-event 'mbox-host-write 5 *' 2s", "mbox dump"));
        EXPECT_THAT(printed[1].output, ElementsAre("mbox-host-write 3 165"));
        // The step before logged writes to registers 4 and 5; the pattern passes over the first
        // and the wait prints the event it matched.
        EXPECT_THAT(printed[4].output, ElementsAre("mbox-host-write 5 2"));
        EXPECT_THAT(printed[5].output,
                    AllOf(testing::Contains("3 165"), testing::Contains("4 1"),
                          testing::Contains("5 2"), testing::Contains("0 0")));
        // No step runs before its time.
        EXPECT_GE(printed[2].seconds, 0.3);
        EXPECT_GE(printed[3].seconds, 0.5);
        // Only lower bounds and the order are checked, because a busy machine can delay a step by
        // any amount. Neighbouring steps may show the same time, as it is printed to the
        // millisecond.
        for (size_t i = 1; i < printed.size(); ++i)
        {
            EXPECT_GE(printed[i].seconds, printed[i - 1].seconds);
        }

        EXPECT_EQ(platform.ctl({"mbox", "get", "3"}), "165\n");
        EXPECT_EQ(platform.ctl({"mbox", "get", "5"}), "2\n");
        EXPECT_EQ(platform.ctl({"reg", "sio29_status", "get"}), "42\\n\n");
    }
}

struct FailingStep
{
    std::string_view step;
    std::string_view reason;
};

TEST(PlatformScenario, StopsAtTheFirstFailingStepAndNamesItsLine)
{
    const std::vector<FailingStep> cases = {
        {"mbox host-write 99 1",
         "no mailbox register 99 (the registers are 0-15)"},
        {"wait-event never-logged 200ms",
         "no event matching never-logged within 0.200s"},
        {"+100ms espi send ''", "espi send: no bytes given"},
    };
    for (const auto& [step, reason] : cases)
    {
        SCOPED_TRACE(step);
        const ScenarioFile scenario("mbox host-write 1 11\n"
                                    "# the failing step\n" +
                                    std::string(step) +
                                    "\n"
                                    "mbox host-write 2 22\n");
        Platform platform(withoutService());
        auto result = runScript(platform, scenario.path());
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err, "velkorn-simctl: " + scenario.path() +
                                  ":3: " + std::string(reason) + "\n");
        EXPECT_THAT(result.out, Not(HasSubstr("mbox host-write 2 22")));
        EXPECT_EQ(platform.ctl({"mbox", "get", "1"}), "11\n");
        EXPECT_EQ(platform.ctl({"mbox", "get", "2"}), "0\n");
    }
}

TEST(PlatformScenario, ReportsEverySyntaxErrorBeforeRunningAnything)
{
    const ScenarioFile scenario("mbox host-write 1 11\n"
                                "+2x mbox dump\n"
                                "mbox host-wirte 2 22\n"
                                "wait-event host-boot booted\n");
    const std::vector<std::string_view> errors = {
        "2: not a time: +2x (+DURATION or @DURATION, e.g. +500ms, @1.5s)",
        "3: unknown command 'mbox host-wirte'; did you mean 'mbox "
        "host-write 2 22'?",
        "4: wait-event: not a TIMEOUT: booted (e.g. 500ms, 2s, 1.5s)",
    };
    for (const auto& runner : runners())
    {
        SCOPED_TRACE(runner.name);
        Platform platform(withoutService());
        auto result = runner.run(platform, scenario.path());
        const auto name = runner.nameOf(scenario.path());
        EXPECT_EQ(result.status, 2);
        std::string expected;
        // Each message repeats the program and scenario name; the table starts at the line number,
        // so both ways of running can share it.
        for (auto error : errors)
        {
            expected.append("velkorn-simctl: ").append(name).append(":");
            expected.append(error).append("\n");
        }
        EXPECT_EQ(result.err, expected);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(platform.ctl({"mbox", "get", "1"}), "0\n");
    }
}

TEST(PlatformScenario, RefusesAFileItCannotReadAndSaysWhy)
{
    Platform platform(withoutService());
    // The two paths fail at different points: the missing file cannot be opened, whereas Linux
    // lets a directory be opened for reading and fails only the read. The reason has to come
    // through in both cases.
    for (const auto& [name, reason] :
         {std::pair<std::string, std::string>{"/no-such.scenario",
                                              "No such file or directory"},
          {"/bus", "Is a directory"}})
    {
        std::string path = platform.dir();
        path += name;
        auto result = runScript(platform, path);
        EXPECT_EQ(result.status, 2);
        std::string expected = "velkorn-simctl: cannot read ";
        expected += path;
        expected += ": ";
        expected += reason;
        expected += "\n";
        EXPECT_EQ(result.err, expected);
    }
}

// Both writes are issued before the first wait, so the waits must find events already logged. The
// first matches "7 1" and the second goes on after it to "7 2"; searching from the start again
// would give "7 1" twice.
TEST(PlatformScenario, EachWaitLooksOnFromTheEventThePreviousOneMatched)
{
    const ScenarioFile scenario("mbox host-write 7 1\n"
                                "mbox host-write 7 2\n"
                                "wait-event 'mbox-host-write 7 *'\n"
                                "wait-event 'mbox-host-write 7 *'\n");
    Platform platform(withoutService());
    auto result = runScript(platform, scenario.path());
    ASSERT_EQ(result.status, 0) << result.err;
    auto printed = printedSteps(result.out);
    ASSERT_EQ(printed.size(), 4U);
    EXPECT_THAT(printed[2].output, ElementsAre("mbox-host-write 7 1"));
    EXPECT_THAT(printed[3].output, ElementsAre("mbox-host-write 7 2"));
}

struct UnmatchedWait
{
    std::string_view scenario;
    std::string_view failure; // after "FILE:"
};

TEST(PlatformScenario, AWaitIgnoresEventsBeforeTheStartAndThoseMatchedBefore)
{
    const std::vector<UnmatchedWait> cases = {
        // Logged before the script started.
        {"wait-event 'mbox-host-write 6 66' 300ms\n",
         "1: no event matching 'mbox-host-write 6 66' within 0.300s"},
        // One event, two waits.
        {"mbox host-write 7 77\n"
         "wait-event 'mbox-host-write 7 77'\n"
         "wait-event 'mbox-host-write 7 77' 300ms\n",
         "3: no event matching 'mbox-host-write 7 77' within 0.300s"},
    };
    for (const auto& [text, failure] : cases)
    {
        SCOPED_TRACE(text);
        const ScenarioFile scenario(text);
        Platform platform(withoutService());
        // Logs the event for the first case before the script starts.
        platform.ctl({"mbox", "host-write", "6", "66"});
        auto result = runScript(platform, scenario.path());
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err, "velkorn-simctl: " + scenario.path() + ":" +
                                  std::string(failure) + "\n");
    }
}

std::string shippedScenario(std::string_view name)
{
    return std::string(SIM_SCENARIO_DIR) + "/" + std::string(name);
}

TEST(PlatformScenario, EspiFaultDrillRestartsTheServiceOnTheDevice)
{
    Platform platform;
    // Read before the script runs, since the drill replaces this process and both checks below
    // need the old number.
    const auto firstRun = platform.servicePid();
    auto result = runScript(platform, shippedScenario("espi-fault.scenario"));
    ASSERT_EQ(result.status, 0) << result.out << result.err;
    // The line breaks and the indent tie the match to a whole line of step output, not to the text
    // of a step.
    EXPECT_THAT(result.out, HasSubstr("\n  espi-read-eio\n"));
    EXPECT_NE(platform.servicePid(), firstRun);
    // Filtering on the old process number makes sure that the message came from the run that met
    // the fault, not from its successor.
    platform.waitJournal(
        [&](const Platform::JournalRecord& record)
        {
            return record.field("_PID") == std::to_string(firstRun) &&
                   record.field("MESSAGE") == "Failed to read eSPI";
        },
        10s);
}

struct HostModelScenario
{
    std::string_view file;
    std::vector<std::string_view> events; // printed by its waits, in order
};

// Runs once the host model is in the launcher; until then it is skipped,
// and says why.
TEST(PlatformScenario, HostModelScenariosRunEndToEnd)
{
    const std::vector<HostModelScenario> cases = {
        {"power-cycle.scenario",
         {"host-boot booted", "mbox-host-write 3 165", "host-boot off"}},
        {"reboot.scenario",
         {"host-boot booted", "host-transition Reboot", "host-boot booted",
          "host-boot off"}},
    };
    if (auto missing = test::hostModelMissing())
    {
        // The skip returns from the test, so no platform is started when the host model is
        // missing.
        GTEST_SKIP() << *missing;
    }
    for (const auto& [file, events] : cases)
    {
        SCOPED_TRACE(file);
        Platform platform;
        auto result = runScript(platform, shippedScenario(file));
        ASSERT_EQ(result.status, 0) << result.out << result.err;
        std::vector<std::string> waited;
        // Gathers the output of the wait steps alone, so that an event name printed by some other
        // command does not count.
        for (const auto& step : printedSteps(result.out))
        {
            if (step.step.starts_with("wait-event"))
            {
                waited.insert(waited.end(), step.output.begin(),
                              step.output.end());
            }
        }
        auto next = waited.begin();
        for (auto event : events)
        {
            // Events must appear in the table's order, but others may lie between them. The search
            // resumes at the last match itself, so equal events in the table need a different one
            // between them, as "host-transition Reboot" stands between the two boots.
            next = std::find(next, waited.end(), event);
            ASSERT_NE(next, waited.end()) << event << " not waited for";
        }
        // Each scenario has to leave the host off; the closing newline makes the state match to
        // its end.
        EXPECT_THAT(
            platform.ctl({"status"}),
            HasSubstr("host-state present "
                      "xyz.openbmc_project.State.Host.HostState.Off\n"));
    }
}

} // namespace
} // namespace sim
