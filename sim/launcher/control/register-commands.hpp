#pragma once

#include "control/command-catalog.hpp"

#include <span>

namespace sim::control
{

// "reg NAME get|set N|text STRING|refuse-reads on|off|refuse-writes
// on|off|writes": the register attributes.
std::span<const CommandEntry> registerCommands();

} // namespace sim::control
