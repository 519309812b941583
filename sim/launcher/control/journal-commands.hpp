#pragma once

#include "control/command-catalog.hpp"

#include <span>

namespace sim::control
{

// "journal stop|start|pause|resume": journald absent, back, or not
// reading.
std::span<const CommandEntry> journalCommands();

} // namespace sim::control
