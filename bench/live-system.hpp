#pragma once

// A running board: the installed service and the floor server, each a
// systemd unit on the system bus, and the board's host side behind its
// control socket. The units run through exec-stamp (the bench layer's
// drop-ins), so every start is timed from its exec.

#include "servers.hpp"
#include "systemd-units.hpp"

namespace bench
{

struct LiveUnits
{
    std::string service = "xyz.openbmc_project.Velkorn.service";
    std::string floor = "velkorn-floor.service";
    std::string controlDir = "/run/velkorn-board";
    // The board's mailbox size: the last register stands for all.
    size_t mailboxRegisters = 16;
};

class LiveSystem : public Servers
{
  public:
    // Starts the floor if it does not run, and sets the host off with the
    // SIO bit clear, as the figures expect to find it.
    explicit LiveSystem(LiveUnits units = {});

    sim::BusClient& client() override
    {
        return bus;
    }
    pid_t servicePid() const override
    {
        return velkornPid;
    }
    pid_t floorPid() const override
    {
        return floorMainPid;
    }
    StartTimes restartService() override;
    StartTimes restartFloor() override;
    const std::string& controlDir() const override
    {
        return units.controlDir;
    }

  private:
    // Restarts `unit` (starts it when it does not run), waits until `name`
    // is owned and `paths` announced, and returns the times and its PID.
    StartTimes restart(const std::string& unit, const char* name,
                       const std::vector<std::string>& paths, pid_t& pid);

    LiveUnits units;
    sim::BusClient bus;
    SystemdUnits systemd;
    pid_t velkornPid = 0;
    pid_t floorMainPid = 0;
};

} // namespace bench
