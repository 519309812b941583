#pragma once

#include "control/command-catalog.hpp"

#include <span>
#include <string>

namespace sim::control
{

// Every line at its initial level, present and free, and an empty
// operations log: a reused state directory shows only this run.
void resetGpioState(const std::string& stateDir);

// "gpio set LINE 0|1|get LINE|input OUTPUT|absent LINE|present LINE|hold
// LINE [CONSUMER]|release LINE|log": the simulated GPIO lines.
std::span<const CommandEntry> gpioCommands();

} // namespace sim::control
