/*
 * Translates between boot steps, their names and their delays, and holds one delay for each step.
 * A Step's numeric value is the index into both the names and the delays, so the enum,
 * stepNameList and initialDelays must change together and keep one order. parseDelay() checks
 * text, and Timings::set() checks the range again for a Delay that did not come from it.
 */
#include "host/boot-timings.hpp"

#include <charconv>
#include <stdexcept>

namespace sim::host_boot
{

namespace
{

using namespace std::chrono_literals;

// In the order of Step.
constexpr std::array<Delay, stepCount> initialDelays = {
    200ms, 300ms, 1500ms, 1000ms, 300ms, 2000ms, 1500ms, 1000ms};

} // namespace

std::string_view stepName(Step step)
{
    // at() throws std::out_of_range for a Step cast from a number beyond the list.
    return stepNameList.at(static_cast<std::size_t>(step));
}

std::optional<Step> parseStep(std::string_view name)
{
    for (std::size_t index = 0; index < stepCount; ++index)
    {
        if (stepNameList.at(index) == name)
        {
            return static_cast<Step>(index);
        }
    }
    return std::nullopt;
}

std::string stepNames()
{
    std::string names;
    for (std::string_view name : stepNameList)
    {
        // names is empty only before the first name, which therefore gets no space in front.
        names += (names.empty() ? "" : " ") + std::string(name);
    }
    return names;
}

Delay parseDelay(std::string_view text)
{
    Delay::rep count = 0;
    auto [end, error] =
        std::from_chars(text.data(), text.data() + text.size(), count);
    // The whole text must be the number: "200ms" stops at the "m" and is refused. "-5" does parse,
    // as the count is signed, and fails the sign test; 86400000, which is 24 hours, is the largest
    // count accepted.
    if (text.empty() || error != std::errc() ||
        end != text.data() + text.size() || count < 0 ||
        Delay(count) > longestDelay)
    {
        throw std::invalid_argument("not a delay of 0.." +
                                    std::to_string(longestDelay.count()) +
                                    " ms: " + std::string(text));
    }
    return Delay(count);
}

Timings::Timings() : delays(initialDelays) {}

void Timings::set(Step step, Delay delay)
{
    // Tested before the store, so a refused delay leaves the previous one in force.
    if (delay < Delay::zero() || delay > longestDelay)
    {
        throw std::invalid_argument(
            "a delay is 0.." + std::to_string(longestDelay.count()) + " ms");
    }
    delays.at(static_cast<std::size_t>(step)) = delay;
}

std::string Timings::describe() const
{
    std::string out;
    for (std::size_t index = 0; index < stepCount; ++index)
    {
        // With the defaults the first line is "reset-assert 200".
        out += std::string(stepNameList.at(index)) + " " +
               std::to_string(delays.at(index).count()) + "\n";
    }
    return out;
}

} // namespace sim::host_boot
