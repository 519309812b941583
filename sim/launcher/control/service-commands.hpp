#pragma once

#include "control/command-catalog.hpp"

#include <span>

namespace sim::control
{

// "status" and "service start|stop|restart". stop and restart answer once
// the run has ended (SIGTERM, SIGKILL after the service's grace).
std::span<const CommandEntry> serviceCommands();

} // namespace sim::control
