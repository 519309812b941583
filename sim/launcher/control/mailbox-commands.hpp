#pragma once

#include "control/command-catalog.hpp"

#include <span>

namespace sim::control
{

// "mbox ...": host writes, register dumps, the service's writes and
// faults.
std::span<const CommandEntry> mailboxCommands();

} // namespace sim::control
