#pragma once

#include "bus-handles.hpp"

#include <systemd/sd-bus.h>

#include <chrono>
#include <functional>

namespace sim
{

// Two sd-bus peers on the ends of one socket pair, without a bus daemon:
// enough to build messages on, and for the client to send them to the
// server.
class PeerBuses
{
  public:
    // Connects and authenticates the two; throws if they cannot.
    PeerBuses();

    sd_bus* server() const
    {
        return serverBus.get();
    }
    sd_bus* client() const
    {
        return clientBus.get();
    }

    // A signal of the client's with the body `fill` appends (asserted to
    // succeed), sealed and ready to be read from its start.
    MessagePtr message(const std::function<int(sd_bus_message*)>& fill);

    // Processes both peers until `done` holds; false at the deadline, or
    // once a peer fails to process.
    bool processUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds deadline);

  private:
    BusPtr serverBus;
    BusPtr clientBus;
    uint64_t lastCookie = 0;
};

} // namespace sim
