#pragma once

#include "control/command-catalog.hpp"

#include <span>

namespace sim::control
{

// "host ...": transitions through the host model, its boot timings, and
// the host state service's state, presence and faults.
std::span<const CommandEntry> hostStateCommands();

} // namespace sim::control
