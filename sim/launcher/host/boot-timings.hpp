#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// The delays of the simulated host's boot walk, by the step they lead to.
namespace sim::host_boot
{

// In walk order; mailboxWrite is the interval of the host's occasional
// writes once booted rather than a step of a walk.
enum class Step
{
    resetAssert,
    resetRelease,
    coreBiosDone,
    postComplete,
    dimmSwitchOn,
    dimmSwitchOff,
    mailboxWrite,
    powerOff,
};

inline constexpr std::size_t stepCount = 8;

// Each step's name, in the order of Step; the control tool completes them.
inline constexpr std::array<std::string_view, stepCount> stepNameList = {
    "reset-assert",   "reset-release",   "core-bios-done", "post-complete",
    "dimm-switch-on", "dimm-switch-off", "mailbox-write",  "power-off"};

using Delay = std::chrono::milliseconds;

// Long enough to hold a walk at a step, short enough that a time point this
// far ahead never overflows the clock.
inline constexpr Delay longestDelay = std::chrono::hours(24);

// reset-assert, reset-release, core-bios-done, post-complete,
// dimm-switch-on, dimm-switch-off, mailbox-write, power-off.
std::string_view stepName(Step step);
std::optional<Step> parseStep(std::string_view name);
// Every step's name, in walk order, separated by spaces.
std::string stepNames();
// Decimal milliseconds, 0..longestDelay; throws std::invalid_argument.
Delay parseDelay(std::string_view text);

class Timings
{
  public:
    // The defaults: a power-on reaches POST complete within about 3 s, so
    // that a demonstration shows the whole walk quickly.
    Timings();

    Delay of(Step step) const
    {
        return delays.at(static_cast<std::size_t>(step));
    }
    // Throws std::invalid_argument beyond longestDelay.
    void set(Step step, Delay delay);
    // One "STEP MS" line per step, in walk order.
    std::string describe() const;

  private:
    std::array<Delay, stepCount> delays;
};

} // namespace sim::host_boot
