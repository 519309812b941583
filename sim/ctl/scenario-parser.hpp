#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Scenario files: timed steps of launcher commands and waits for events
// (the format is in velkorn-simctl --help, SCENARIO FILES).
namespace sim::ctl
{

inline constexpr std::chrono::milliseconds defaultEventTimeout =
    std::chrono::seconds(10);

// When a step starts.
struct StepTime
{
    enum class From
    {
        previousStep, // +DURATION, or no time: after the previous step ended
        start,        // @DURATION: after the scenario started
    };
    From from = From::previousStep;
    std::chrono::milliseconds offset{0};
};

// wait-event PATTERN [TIMEOUT]
struct EventWait
{
    std::string pattern;
    std::chrono::milliseconds timeout;
};

struct ScenarioStep
{
    size_t line;
    StepTime time;
    // The step as written, without its time: a launcher command, or
    // wait-event and its arguments.
    std::vector<std::string> words;
    std::optional<EventWait> wait; // set for wait-event
};

struct ScenarioError
{
    size_t line; // 0: the file as a whole
    std::string message;
};

struct Scenario
{
    std::vector<ScenarioStep> steps;
    // Every line that does not parse; the scenario runs only without any.
    std::vector<ScenarioError> errors;
};

Scenario parseScenario(std::string_view text);

} // namespace sim::ctl
