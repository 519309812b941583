/*
 * Turns scenario text into timed steps and a list of errors, without running anything. Each line
 * is split into words, loses its optional time prefix, and is then read as a wait or checked
 * against the command catalog. A bad line is recorded with its number and parsing goes on, so one
 * pass reports the mistakes of the whole file. Steps may be present alongside errors, so a caller
 * has to look at the errors first.
 */
#include "scenario-parser.hpp"

#include "control/command-match.hpp"
#include "duration.hpp"
#include "shell-words.hpp"

#include <algorithm>
#include <span>
#include <stdexcept>
#include <variant>

namespace sim::ctl
{

namespace
{

constexpr std::string_view waitEvent = "wait-event";

// A parsed line, or what is wrong with it.
struct ParsedLine
{
    // Both members empty means a line with nothing on it, which is neither a step nor an error.
    std::optional<ScenarioStep> step;
    std::string problem;
};

ParsedLine fail(std::string problem)
{
    return {std::nullopt, std::move(problem)};
}

// `words` after wait-event: PATTERN [TIMEOUT].
std::variant<EventWait, std::string>
parseWait(std::span<const std::string> args)
{
    // More than two words usually means a pattern with unquoted blanks, hence the hint in the
    // message.
    if (args.empty() || args.size() > 2)
    {
        return "wait-event takes PATTERN [TIMEOUT]; quote a PATTERN that has "
               "blanks";
    }
    // An empty pattern is part of any line, so the wait would end at whichever event came next.
    if (args[0].empty())
    {
        return std::string("wait-event: an empty PATTERN");
    }
    EventWait wait{args[0], defaultEventTimeout};
    if (args.size() == 2)
    {
        auto timeout = parseDuration(args[1]);
        if (!timeout)
        {
            return "wait-event: not a TIMEOUT: " + quoteWord(args[1]) +
                   " (e.g. 500ms, 2s, 1.5s)";
        }
        wait.timeout = *timeout;
    }
    return wait;
}

// The time prefix, if `word` is one.
std::optional<std::variant<StepTime, std::string>>
parseTime(const std::string& word)
{
    // A leading + or @ claims the word as a time: +5x is reported as a bad time and not looked up
    // as a command. Any other word gives nullopt, and the step has no prefix.
    if (!word.starts_with('+') && !word.starts_with('@'))
    {
        return std::nullopt;
    }
    auto offset = parseDuration(std::string_view(word).substr(1));
    if (!offset)
    {
        return "not a time: " + quoteWord(word) +
               " (+DURATION or @DURATION, e.g. +500ms, @1.5s)";
    }
    // @1.5s becomes 1500 ms from the start, +500ms becomes 500 ms after the previous step.
    return StepTime{word.front() == '@' ? StepTime::From::start
                                        : StepTime::From::previousStep,
                    *offset};
}

ParsedLine parseLine(std::string_view text)
{
    std::vector<std::string> words;
    try
    {
        words = splitWords(text);
    }
    catch (const std::invalid_argument& e)
    {
        return fail(e.what());
    }
    if (words.empty())
    {
        return {};
    }
    ScenarioStep step{0, {}, std::move(words), std::nullopt};
    if (auto time = parseTime(step.words.front()))
    {
        if (const auto* problem = std::get_if<std::string>(&*time))
        {
            return fail(*problem);
        }
        step.time = std::get<StepTime>(*time);
        // Removed so that the command or wait-event is the first word for the checks below and for
        // whoever runs the step.
        step.words.erase(step.words.begin());
        if (step.words.empty())
        {
            return fail("a time without a step");
        }
    }
    // Handled before the catalog check, which covers only velkorn-simctl's commands.
    if (step.words.front() == waitEvent)
    {
        auto wait = parseWait(std::span(step.words).subspan(1));
        if (const auto* problem = std::get_if<std::string>(&wait))
        {
            return fail(*problem);
        }
        step.wait = std::get<EventWait>(wait);
        return {std::move(step), ""};
    }
    auto check = control::checkCommand(step.words);
    if (!check.entry)
    {
        return fail(check.problem);
    }
    // A valid command may still belong to the tool itself, such as help, and cannot be sent as a
    // step.
    if (!check.entry->runsInLauncher())
    {
        return fail("'" + step.words.front() +
                    "' is not a step: a step is a command for the launcher "
                    "or wait-event");
    }
    return {std::move(step), ""};
}

} // namespace

Scenario parseScenario(std::string_view text)
{
    Scenario scenario;
    // When each step starts at the earliest (waits taking no time), so that
    // an @ time before it is found before anything runs.
    std::chrono::milliseconds earliest{0};
    size_t lineNumber = 0;
    while (!text.empty())
    {
        ++lineNumber;
        auto end = text.find('\n');
        auto line = text.substr(0, end);
        // A last line without a newline consumes the rest, and a final newline adds no extra line
        // to the count.
        text.remove_prefix(end == std::string_view::npos ? text.size()
                                                         : end + 1);
        auto parsed = parseLine(line);
        if (!parsed.step)
        {
            if (!parsed.problem.empty())
            {
                scenario.errors.push_back({lineNumber, parsed.problem});
            }
            continue;
        }
        auto& step = *parsed.step;
        step.line = lineNumber;
        // Strictly less: a step may start exactly when the ones above end at the earliest.
        if (step.time.from == StepTime::From::start &&
            step.time.offset < earliest)
        {
            scenario.errors.push_back(
                {lineNumber, "@" + formatSeconds(step.time.offset) +
                                 " is before " + formatSeconds(earliest) +
                                 ", where the steps above end at the "
                                 "earliest"});
        }
        // After @2s and +500ms this is 2.5s. A following @1s is reported, and max keeps 2.5s, so
        // later steps are still measured against the right time.
        earliest = step.time.from == StepTime::From::start
                       ? std::max(earliest, step.time.offset)
                       : earliest + step.time.offset;
        scenario.steps.push_back(std::move(step));
    }
    if (scenario.steps.empty() && scenario.errors.empty())
    {
        scenario.errors.push_back({0, "no steps"});
    }
    return scenario;
}

} // namespace sim::ctl
