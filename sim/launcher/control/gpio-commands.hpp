#pragma once

#include "control/command-table.hpp"

#include <string>

namespace sim
{

// Every line at its initial level, present and free, and an empty
// operations log: a reused state directory shows only this run.
void resetGpioState(const std::string& stateDir);

// The "gpio set LINE 0|1 | get LINE | absent LINE | present LINE |
// hold LINE [CONSUMER] | release LINE | log" group.
CommandTable::Handler gpioCommands(const std::string& stateDir);

} // namespace sim
