#pragma once

// The units of a live system, through systemd's manager on the system bus:
// their main processes, and starts and restarts as systemctl makes them.

#include "bus-client.hpp"

#include <sys/types.h>

#include <string>

namespace bench
{

class SystemdUnits
{
  public:
    explicit SystemdUnits(sim::BusClient& bus);

    // The unit's main process; 0 while it has none.
    pid_t mainPid(const std::string& unit);
    // Queues a start (a restart when it runs); returns once systemd has
    // taken the job, not when it is done.
    void start(const std::string& unit);
    void restart(const std::string& unit);

  private:
    sim::BusClient& bus;
};

} // namespace bench
