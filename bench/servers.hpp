#pragma once

// What the figures measure: velkorn and the floor server on one bus, a
// client of that bus, and the host side whose control socket moves the
// platform under them. A simulated platform (Session) or a running board
// (LiveSystem).

#include "bus-client.hpp"
#include "startup-watch.hpp"

#include <sys/types.h>

#include <string>
#include <vector>

namespace bench
{

class Servers
{
  public:
    // Both serve `mailboxRegisters` mailbox registers.
    explicit Servers(size_t mailboxRegisters);
    Servers(const Servers&) = delete;
    Servers& operator=(const Servers&) = delete;
    virtual ~Servers() = default;

    virtual sim::BusClient& client() = 0;
    virtual pid_t servicePid() const = 0;
    virtual pid_t floorPid() const = 0;

    // Stops the running server, starts it again and returns how long its
    // start took, from its exec.
    virtual StartTimes restartService() = 0;
    virtual StartTimes restartFloor() = 0;

    size_t mailboxRegisters() const
    {
        return registers;
    }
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

    // The host side's directory, whose control socket takes the control
    // tool's commands.
    virtual const std::string& controlDir() const = 0;

  private:
    size_t registers;
    std::vector<std::string> velkornPaths;
    std::vector<std::string> floorObjectPaths;
};

// Runs one control command on the host side; throws with its output when
// the host side refuses it.
void hostCommand(const Servers& servers, const std::vector<std::string>& words);

} // namespace bench
