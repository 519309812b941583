#pragma once

// One simulated platform with velkorn and the floor server on its bus, each
// with a mailbox of its own, and the client that drives and watches both.
// The service runs through exec-stamp, so every start of either server is
// timed from its exec.

#include "floor-process.hpp"
#include "platform.hpp"
#include "servers.hpp"
#include "service-runner.hpp"

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace bench
{

class Session : public Servers
{
  public:
    // Starts the platform with `mailboxRegisters` registers, then the
    // velkorn binary `service`, then the floor.
    Session(size_t mailboxRegisters, const std::string& service);

    sim::Platform& platform()
    {
        return simulated;
    }
    sim::BusClient& client() override
    {
        return bus;
    }
    pid_t servicePid() const override
    {
        return runner.pid();
    }
    pid_t floorPid() const override
    {
        return floor->pid();
    }
    StartTimes restartService() override;
    StartTimes restartFloor() override;
    const std::string& controlDir() const override
    {
        return simulated.dir();
    }

  private:
    StartTimes startFloor();

    sim::Platform simulated;
    sim::BusClient bus;
    ServiceRunner runner;
    std::unique_ptr<FloorProcess> floor;
};

} // namespace bench
