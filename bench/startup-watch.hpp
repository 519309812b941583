#pragma once

// Watches a server come up on the bus: when its well-known name gets an
// owner, and when that owner announces each awaited object path with
// InterfacesAdded.

#include "bus-handles.hpp"
#include "bus-pump.hpp"

#include <systemd/sd-bus.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace bench
{

struct StartTimes
{
    double nameOwnedMs = 0;
    // Per awaited path: to its InterfacesAdded.
    std::map<std::string, double> announcedMs;
};

class StartupWatch
{
  public:
    // Subscribes at once; create it before the server starts.
    StartupWatch(sim::BusClient& bus, std::string name,
                 const std::vector<std::string>& paths);
    StartupWatch(const StartupWatch&) = delete;
    StartupWatch& operator=(const StartupWatch&) = delete;

    // Processes the bus until the name is owned and every path announced;
    // throws std::runtime_error at the deadline.
    void wait(Clock::time_point deadline);

    // After wait(): the times from `exec` to the name's owner and to each
    // announcement.
    StartTimes since(Clock::time_point exec) const;

  private:
    static int onOwnerChanged(sd_bus_message* signal, void* userdata,
                              sd_bus_error* error);
    static int onInterfacesAdded(sd_bus_message* signal, void* userdata,
                                 sd_bus_error* error);
    bool complete() const;

    sim::BusClient& bus;
    std::string name;
    std::string owner;
    std::optional<Clock::time_point> ownedAt;
    std::map<std::string, std::optional<Clock::time_point>> announcedAt;
    std::vector<sim::SlotPtr> matches;
};

} // namespace bench
