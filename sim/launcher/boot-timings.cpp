/*
 * Keeps one delay for each step of a simulated host boot, with default values that can be changed
 * one at a time. A single table ties each step to its name and default; the lookups, the parser,
 * the defaults and the printed listing all read it, so a new step needs its entry there.
 */
#include "boot-timings.hpp"

#include <charconv>
#include <stdexcept>

namespace sim::host_boot
{

namespace
{

using namespace std::chrono_literals;

struct StepEntry
{
    Step step;
    std::string_view name;
    Delay initial;
};

// In the order of Step.
constexpr std::array<StepEntry, stepCount> entries = {{
    {Step::resetAssert, "reset-assert", 200ms},
    {Step::resetRelease, "reset-release", 300ms},
    {Step::coreBiosDone, "core-bios-done", 1500ms},
    {Step::postComplete, "post-complete", 1000ms},
    {Step::dimmSwitchOn, "dimm-switch-on", 300ms},
    {Step::dimmSwitchOff, "dimm-switch-off", 2000ms},
    {Step::mailboxWrite, "mailbox-write", 1500ms},
    {Step::powerOff, "power-off", 1000ms},
}};

// Uses the enumerator's value as the index, which is right only while the table keeps the order of
// Step. A value past the end throws std::out_of_range.
const StepEntry& entryOf(Step step)
{
    return entries.at(static_cast<std::size_t>(step));
}

} // namespace

std::string_view stepName(Step step)
{
    return entryOf(step).name;
}

// Only an exact, case-sensitive match counts; an unknown name gives nullopt, not an exception.
std::optional<Step> parseStep(std::string_view name)
{
    for (const auto& entry : entries)
    {
        if (entry.name == name)
        {
            return entry.step;
        }
    }
    return std::nullopt;
}

std::string stepNames()
{
    std::string names;
    for (const auto& entry : entries)
    {
        names += (names.empty() ? "" : " ") + std::string(entry.name);
    }
    return names;
}

Delay parseDelay(std::string_view text)
{
    Delay::rep count = 0;
    auto [end, error] =
        std::from_chars(text.data(), text.data() + text.size(), count);
    // from_chars stops at the first character it cannot use, so the end check rejects "250ms"
    // although 250 was read. It accepts a minus sign, hence the test for negatives, and reports
    // overflow through the error code.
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

Timings::Timings() : delays{}
{
    for (const auto& entry : entries)
    {
        delays.at(static_cast<std::size_t>(entry.step)) = entry.initial;
    }
}

void Timings::set(Step step, Delay delay)
{
    // Checked before the assignment, so a rejected delay leaves the old one in place.
    if (delay < Delay::zero() || delay > longestDelay)
    {
        throw std::invalid_argument(
            "a delay is 0.." + std::to_string(longestDelay.count()) + " ms");
    }
    delays.at(static_cast<std::size_t>(step)) = delay;
}

// One line per step in table order; with the defaults the first is "reset-assert 200".
std::string Timings::describe() const
{
    std::string out;
    for (const auto& entry : entries)
    {
        out += std::string(entry.name) + " " +
               std::to_string(of(entry.step).count()) + "\n";
    }
    return out;
}

} // namespace sim::host_boot
