#pragma once

#include "control/command-table.hpp"
#include "platform/service.hpp"

#include <functional>

namespace sim
{

// What the service commands act on. `startRun` starts a run the way the
// launcher does (throws if it cannot); `platformStopping` is true once the
// platform is going down, when no command may start or stop a run.
struct ServiceRuns
{
    Service& service;
    std::function<void()> startRun;
    std::function<bool()> platformStopping;
};

// The "service start|stop|restart" group. stop and restart answer once the
// run has ended (SIGTERM, SIGKILL after the service's grace).
CommandTable::DeferredHandler serviceCommands(ServiceRuns runs);

} // namespace sim
