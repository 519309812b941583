/*
 * Runs parsed steps one after another and stops at the first failure. For each step runScenario
 * sleeps until it is due, prints its heading, then calls runCommand or waitForEvent; both return a
 * StepResult, either output to print or a Failure that becomes a ScenarioError with the step's
 * line. All the waits share one EventCursor, so the position in the events carries over from step
 * to step.
 */
#include "scenario-runner.hpp"

#include "duration.hpp"
#include "event-cursor.hpp"
#include "launcher-request.hpp"
#include "shell-words.hpp"

#include <chrono>
#include <poll.h>
#include <variant>

namespace sim::ctl
{

namespace
{

using Clock = EventCursor::Clock;

void sleepUntil(Clock::time_point due)
{
    for (;;)
    {
        // Rounded up because poll takes whole milliseconds: 0.4 ms left would otherwise count as 0
        // and the step would start early. A signal can end poll too soon, so the loop works out
        // the remaining time again.
        auto remaining =
            std::chrono::ceil<std::chrono::milliseconds>(due - Clock::now());
        if (remaining.count() <= 0)
        {
            return;
        }
        ::poll(nullptr, 0, static_cast<int>(remaining.count()));
    }
}

// "a\nb" becomes "  a\n  b\n", so the output ends in a newline even if the text did not; empty
// text stays empty.
std::string indented(std::string_view text)
{
    std::string out;
    while (!text.empty())
    {
        auto end = text.find('\n');
        out += "  " + std::string(text.substr(0, end)) + "\n";
        text.remove_prefix(end == std::string_view::npos ? text.size()
                                                         : end + 1);
    }
    return out;
}

std::string withoutFinalNewline(std::string text)
{
    while (!text.empty() && text.back() == '\n')
    {
        text.pop_back();
    }
    return text;
}

// A step's output, or why it failed.
struct Failure
{
    std::string reason;
};
using StepResult = std::variant<std::string, Failure>;

StepResult runCommand(const std::string& dir,
                      const std::vector<std::string>& words)
{
    // Exceptions become a Failure too, so that they are reported with the line of the step like a
    // refusal.
    try
    {
        auto reply = requestFromLauncher(dir, words);
        if (!reply.ok)
        {
            auto reason = withoutFinalNewline(reply.output);
            return Failure{reason.empty() ? "the launcher refused it" : reason};
        }
        return reply.output;
    }
    catch (const std::exception& e)
    {
        return Failure{e.what()};
    }
}

StepResult waitForEvent(EventCursor& events, const EventWait& wait)
{
    // The timeout counts from here, when the wait begins, not from the start of the scenario.
    auto event = events.waitFor(wait.pattern, Clock::now() + wait.timeout);
    if (!event)
    {
        return Failure{"no event matching " + quoteWord(wait.pattern) +
                       " within " + formatSeconds(wait.timeout)};
    }
    return *event + "\n";
}

} // namespace

std::optional<ScenarioError> runScenario(const std::string& dir,
                                         std::span<const ScenarioStep> steps,
                                         std::ostream& out)
{
    const auto start = Clock::now();
    auto previousEnd = start;
    // Created before the first step runs, so that a wait can find events which earlier steps
    // caused.
    EventCursor events(dir);
    for (const auto& step : steps)
    {
        // An @ time that has already passed gives a due time in the past, and sleepUntil returns
        // at once.
        auto from =
            step.time.from == StepTime::From::start ? start : previousEnd;
        sleepUntil(from + step.time.offset);
        auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
            Clock::now() - start);
        out << "[+" << formatSeconds(elapsed) << "] " << joinWords(step.words)
            << std::endl;
        auto result = step.wait ? waitForEvent(events, *step.wait)
                                : runCommand(dir, step.words);
        if (const auto* failure = std::get_if<Failure>(&result))
        {
            return ScenarioError{step.line, failure->reason};
        }
        out << indented(std::get<std::string>(result)) << std::flush;
        // Taken after the step's work and output, so a following +500ms is counted from the end of
        // a wait or command, however long it took.
        previousEnd = Clock::now();
    }
    return std::nullopt;
}

} // namespace sim::ctl
