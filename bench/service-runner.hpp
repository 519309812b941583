#pragma once

// Starts and stops velkorn on a platform made with startService = false and
// exec-stamp as the service wrapper, and times each start from the
// service's exec.

#include "bus-client.hpp"
#include "platform.hpp"
#include "startup-watch.hpp"

#include <sys/types.h>

#include <string>
#include <vector>

namespace bench
{

class ServiceRunner
{
  public:
    // Watches the starts from `bus`, a client of the platform's bus.
    ServiceRunner(sim::Platform& platform, sim::BusClient& bus);

    // Starts the service and waits until it owns its name and has announced
    // every path of `paths` (platform_state comes with the eSPI device's
    // sample at open and the first core-BIOS poll).
    StartTimes start(const std::vector<std::string>& paths);
    // Ends the running service with SIGTERM and waits for the launcher to
    // see it end.
    void stop();

    pid_t pid() const
    {
        return servicePid;
    }

  private:
    // The first event from index `from` on that starts with `prefix`.
    std::string waitEventStarting(const std::string& prefix, size_t from);

    sim::Platform& platform;
    sim::BusClient& bus;
    pid_t servicePid = -1;
};

} // namespace bench
