#pragma once

// One simulated platform with velkorn and the floor server on its bus, each
// with a mailbox of its own, and the client that drives and watches both.
// The service runs through exec-stamp, so every start of either server is
// timed from its exec.

#include "bus-client.hpp"
#include "floor-process.hpp"
#include "platform.hpp"
#include "service-runner.hpp"

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace bench
{

class Session
{
  public:
    // Starts the platform with `mailboxRegisters` registers, then the
    // velkorn binary `service`, then the floor.
    Session(size_t mailboxRegisters, const std::string& service);

    sim::Platform& platform()
    {
        return simulated;
    }
    sim::BusClient& client()
    {
        return bus;
    }
    pid_t servicePid() const
    {
        return runner.pid();
    }
    pid_t floorPid() const
    {
        return floor->pid();
    }

    // Stops the running server, starts it again and returns how long its
    // start took.
    StartTimes restartService();
    StartTimes restartFloor();

    // Every path that velkorn publishes once started, the last mailbox
    // register standing for all of them; and the floor's, likewise.
    const std::vector<std::string>& servicePaths() const
    {
        return velkornPaths;
    }
    const std::vector<std::string>& floorPaths() const
    {
        return floorObjectPaths;
    }

  private:
    StartTimes startFloor();

    size_t registers;
    std::vector<std::string> velkornPaths;
    std::vector<std::string> floorObjectPaths;
    sim::Platform simulated;
    sim::BusClient bus;
    ServiceRunner runner;
    std::unique_ptr<FloorProcess> floor;
};

} // namespace bench
