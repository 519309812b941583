/*
 * Checks the path from the text of a scenario to timed steps, along with the helpers it builds on.
 * Each line is split into words like a shell command, may start with a time, and becomes either a
 * step or an error that carries its line number. The tables of good and bad lines feed
 * parseScenario one line at a time, so a row fails on its own; later tests use several lines to
 * check numbering and the order of times. Durations, quoting and the matching of event patterns
 * are then tested directly.
 */
#include "duration.hpp"
#include "event-pattern.hpp"
#include "scenario-parser.hpp"
#include "shell-words.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace sim::ctl
{
namespace
{

using namespace std::chrono_literals;
using From = StepTime::From;

struct GoodLine
{
    std::string_view text;
    From from;
    std::chrono::milliseconds offset;
    std::vector<std::string> words;
    // Has a value just for wait-event lines; for other commands the step must have no wait at all.
    std::optional<std::string> pattern; // wait-event
    // Rows that give no timeout of their own expect the parser's default.
    std::chrono::milliseconds timeout = defaultEventTimeout;
};

TEST(ScenarioParser, ReadsEveryFormOfStep)
{
    const std::vector<GoodLine> cases = {
        {"mbox host-write 3 165",
         From::previousStep,
         0ms,
         {"mbox", "host-write", "3", "165"},
         std::nullopt},
        {"  +500ms\tmbox dump   # the registers",
         From::previousStep,
         500ms,
         {"mbox", "dump"},
         std::nullopt},
        {"@1.5s reg sio_status set 1",
         From::start,
         1500ms,
         {"reg", "sio_status", "set", "1"},
         std::nullopt},
        {"+2s espi send '\\x01'",
         From::previousStep,
         2000ms,
         {"espi", "send", "\\x01"},
         std::nullopt},
        {R"(reg sio29_status text "1\n\"\\")",
         From::previousStep,
         0ms,
         {"reg", "sio29_status", "text", R"(1\n"\)"},
         std::nullopt},
        {"host state ''",
         From::previousStep,
         0ms,
         {"host", "state", ""},
         std::nullopt},
        {"host transition On",
         From::previousStep,
         0ms,
         {"host", "transition", "On"},
         std::nullopt},
        {"@0.25s host timing post-complete 2000",
         From::start,
         250ms,
         {"host", "timing", "post-complete", "2000"},
         std::nullopt},
        {"gpio hold VW_DIMM_I3C_SWITCH 'a consumer'#not-a-comment",
         From::previousStep,
         0ms,
         {"gpio", "hold", "VW_DIMM_I3C_SWITCH", "a consumer#not-a-comment"},
         std::nullopt},
        {"mbox dump\r",
         From::previousStep,
         0ms,
         {"mbox", "dump"},
         std::nullopt},
        {"wait-event 'host-boot booted'",
         From::previousStep,
         0ms,
         {"wait-event", "host-boot booted"},
         "host-boot booted"},
        {"+1s wait-event \"mbox-write 3 *\" 250ms",
         From::previousStep,
         1000ms,
         {"wait-event", "mbox-write 3 *", "250ms"},
         "mbox-write 3 *",
         250ms},
        {"wait-event a\\ b 1.25s # comment",
         From::previousStep,
         0ms,
         {"wait-event", "a b", "1.25s"},
         "a b",
         1250ms},
    };
    for (const auto& c : cases)
    {
        auto scenario = parseScenario(c.text);
        // Stops the test on an error, because the checks below would read a step that may not
        // exist. The message may use errors.front() since it is evaluated on failure, when there
        // is an error to show.
        ASSERT_THAT(scenario.errors, testing::IsEmpty())
            << c.text << ": " << scenario.errors.front().message;
        ASSERT_EQ(scenario.steps.size(), 1U) << c.text;
        const auto& step = scenario.steps.front();
        EXPECT_EQ(step.line, 1U);
        EXPECT_EQ(step.time.from, c.from) << c.text;
        EXPECT_EQ(step.time.offset, c.offset) << c.text;
        // The time is not among the words, but for wait-event its pattern and timeout are.
        EXPECT_EQ(step.words, c.words) << c.text;
        // After this check either both sides have a value or neither has, so the condition below
        // skips just the steps that don't wait.
        ASSERT_EQ(step.wait.has_value(), c.pattern.has_value()) << c.text;
        if (step.wait && c.pattern)
        {
            EXPECT_EQ(step.wait->pattern, *c.pattern);
            EXPECT_EQ(step.wait->timeout, c.timeout) << c.text;
        }
    }
}

struct BadLine
{
    std::string_view text;
    std::string message;
};

TEST(ScenarioParser, ExplainsEveryLineThatDoesNotParse)
{
    // The messages are compared in full, so a change of wording has to be made here too. For a
    // misspelt command the suggestion repeats the user's own arguments, as in 'mbox host-write 3
    // 1', so that it can be copied. In the unquoted "wait-event host-boot booted" the second word
    // of the pattern lands in the place of the timeout, and the error is about that.
    const std::vector<BadLine> cases = {
        {"+5 mbox dump",
         "not a time: +5 (+DURATION or @DURATION, e.g. +500ms, @1.5s)"},
        {"+1.2345s mbox dump", "not a time: +1.2345s (+DURATION or "
                               "@DURATION, e.g. +500ms, @1.5s)"},
        {"@-1s mbox dump", "not a time: @-1s (+DURATION or @DURATION, e.g. "
                           "+500ms, @1.5s)"},
        {"+1s", "a time without a step"},
        {"+1s # only a comment", "a time without a step"},
        {"mbx dump", "unknown command 'mbx'; did you mean 'mbox dump'?"},
        {"mbox host-wirte 3 1",
         "unknown command 'mbox host-wirte'; did you mean 'mbox host-write 3 "
         "1'?"},
        {"mbox host-write 3",
         "missing arguments in 'mbox host-write 3'\n"
         "usage: velkorn-simctl mbox host-write REG VALUE"},
        {"reg sio_stat get",
         "unknown register 'sio_stat'; did you mean 'reg sio_status get'?"},
        {"host timing post 100",
         "unknown boot step 'post'; did you mean 'host timing post-complete "
         "100'?"},
        {"wait-event",
         "wait-event takes PATTERN [TIMEOUT]; quote a PATTERN that has "
         "blanks"},
        {"wait-event a 1s extra",
         "wait-event takes PATTERN [TIMEOUT]; quote a PATTERN that has "
         "blanks"},
        {"wait-event host-boot booted",
         "wait-event: not a TIMEOUT: booted (e.g. 500ms, 2s, 1.5s)"},
        {"wait-event ''", "wait-event: an empty PATTERN"},
        {"script other.scenario",
         "'script' is not a step: a step is a command for the launcher or "
         "wait-event"},
        {"watch", "'watch' is not a step: a step is a command for the "
                  "launcher or wait-event"},
        {"espi send 'unterminated", "no closing '"},
        {"espi send \"unterminated", "no closing \""},
        {"mbox dump \\", "a backslash at the end"},
    };
    for (const auto& [text, message] : cases)
    {
        auto scenario = parseScenario(text);
        // One mistake must give exactly one error, with no follow-up errors from the same line.
        ASSERT_EQ(scenario.errors.size(), 1U) << text;
        EXPECT_EQ(scenario.errors.front().line, 1U) << text;
        EXPECT_EQ(scenario.errors.front().message, message) << text;
    }
}

TEST(ScenarioParser, NumbersLinesWithCommentsAndBlanksAndReportsEveryError)
{
    auto scenario = parseScenario("# a comment\n"
                                  "\n"
                                  "mbox dump\n"
                                  "+2x mbox dump\n"
                                  "   # indented comment\n"
                                  "wait-event 'mbox-read *' 1s\n"
                                  "mbox nonsense\n");
    ASSERT_EQ(scenario.steps.size(), 2U);
    EXPECT_EQ(scenario.steps[0].line, 3U);
    EXPECT_EQ(scenario.steps[1].line, 6U);
    ASSERT_EQ(scenario.errors.size(), 2U);
    EXPECT_EQ(scenario.errors[0].line, 4U);
    EXPECT_EQ(scenario.errors[1].line, 7U);
}

TEST(ScenarioParser, RefusesAnAbsoluteTimeBeforeTheStepsAboveEnd)
{
    auto scenario = parseScenario("+2s mbox dump\n"
                                  "wait-event x\n" // takes no time at least
                                  "@1.5s mbox dump\n"
                                  "@2.5s mbox dump\n"
                                  "+500ms mbox dump\n"
                                  "@3s mbox dump\n");
    ASSERT_EQ(scenario.errors.size(), 1U);
    EXPECT_EQ(scenario.errors[0].line, 3U);
    EXPECT_EQ(scenario.errors[0].message,
              "@1.500s is before 2.000s, where the steps above end at the "
              "earliest");
}

TEST(ScenarioParser, RefusesAFileWithoutSteps)
{
    for (std::string_view text : {"", "\n\n", "# nothing but comments\n"})
    {
        auto scenario = parseScenario(text);
        EXPECT_THAT(scenario.steps, testing::IsEmpty());
        ASSERT_EQ(scenario.errors.size(), 1U);
        EXPECT_EQ(scenario.errors[0].line, 0U);
        EXPECT_EQ(scenario.errors[0].message, "no steps");
    }
}

TEST(Duration, ReadsMillisecondsAndSeconds)
{
    // Seconds may have up to three decimals, which is a whole number of milliseconds: "0.001s" is
    // 1. The longest duration accepted here is 86400s, one day.
    const std::vector<std::pair<std::string_view, long long>> good = {
        {"500ms", 500}, {"0ms", 0},      {"2s", 2000}, {"1.5s", 1500},
        {"0.001s", 1},  {"1.25s", 1250}, {"0s", 0},    {"86400s", 86400000},
    };
    for (const auto& [text, milliseconds] : good)
    {
        EXPECT_EQ(parseDuration(text), std::chrono::milliseconds(milliseconds))
            << text;
    }
    // Both units are tried just past the limit of a day, with 86401s and 86400001ms. A unit is
    // required, even for zero-like or short texts, and a sign is refused because the + of a step's
    // time is not part of the duration.
    for (std::string_view text :
         {"", "5", "ms", "s", "1.s", ".5s", "1.2345s", "-1s", "+1s", "1m",
          "1 s", "1.5ms", "86401s", "86400001ms", "99999999999999999999ms",
          "0x10ms"})
    {
        EXPECT_EQ(parseDuration(text), std::nullopt) << text;
    }
}

TEST(Duration, FormatsSecondsWithThreeDecimals)
{
    EXPECT_EQ(formatSeconds(0ms), "0.000s");
    EXPECT_EQ(formatSeconds(5ms), "0.005s");
    EXPECT_EQ(formatSeconds(1234ms), "1.234s");
    EXPECT_EQ(formatSeconds(60000ms), "60.000s");
}

TEST(ShellWords, QuotedWordsSplitBackToThemselves)
{
    // Words that would change or vanish without quotes: the empty word, a leading # that would
    // start a comment, a real tab, quotes, a backslash and glob characters.
    const std::vector<std::string> words = {
        "",   "plain-1.2/x=y", "a b",   "it's", "\\x01",
        "#x", "tab\there",     "\"q\"", "*?["};
    auto line = joinWords(words);
    EXPECT_EQ(splitWords(line), words) << line;
    // A word without special characters stays unquoted, which the round trip above would not
    // notice.
    EXPECT_EQ(quoteWord("plain-1.2/x=y"), "plain-1.2/x=y");
    EXPECT_EQ(quoteWord("a b"), "'a b'");
}

struct PatternCase
{
    std::string_view pattern;
    std::string_view line;
    bool matches;
};

TEST(EventPattern, AGlobMatchesTheWholeLineAnythingElseAPart)
{
    // A pattern without glob characters may match anywhere in the line, so "booted" is enough for
    // "host-boot booted". With *, ? or [ ] it has to cover the line from start to end, which is
    // why "*booted" matches and "boot?d" doesn't. The blank in "mbox-read *" keeps out
    // "mbox-read-eio".
    const std::vector<PatternCase> cases = {
        {"host-boot booted", "host-boot booted", true},
        {"booted", "host-boot booted", true},
        {"host-boot off", "host-boot booted", false},
        {"mbox-read *", "mbox-read 16", true},
        {"mbox-read *", "mbox-read-eio", false},
        {"mbox-read*", "mbox-read-eio", true},
        {"*booted", "host-boot booted", true},
        {"boot?d", "host-boot booted", false}, // a glob is for the whole line
        {"gpio set SEL_CPU[01]_I3C_DDR_SW 1", "gpio set SEL_CPU1_I3C_DDR_SW 1",
         true},
        {"gpio set SEL_CPU[01]_I3C_DDR_SW 1", "gpio set SEL_CPU2_I3C_DDR_SW 1",
         false},
    };
    for (const auto& [pattern, line, matches] : cases)
    {
        EXPECT_EQ(eventMatches(pattern, line), matches)
            << pattern << " / " << line;
    }
}

} // namespace
} // namespace sim::ctl
