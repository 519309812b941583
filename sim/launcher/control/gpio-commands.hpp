#pragma once

#include "control/command-handler.hpp"

#include <string>

// The handlers of "gpio ...": the simulated GPIO lines.
namespace sim::control::gpio_lines
{

Query set, get, makeInput, makeAbsent, makePresent, rename, hold, release,
    operations;

} // namespace sim::control::gpio_lines

namespace sim::control
{

// Every line at its initial level, present and free, and an empty
// operations log: a reused state directory shows only this run.
void resetGpioState(const std::string& stateDir);

} // namespace sim::control
