#pragma once

#include "control/command-handler.hpp"

// The handlers of "status" and "service start|stop|restart". stop and
// restart answer once the run has ended (SIGTERM, SIGKILL after the
// service's grace).
namespace sim::control::service
{

Query status;
Deferred start, stop, restart;

} // namespace sim::control::service
