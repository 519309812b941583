#pragma once

// Method round trips per second from one client connection.

#include "bus-client.hpp"

#include <systemd/sd-bus.h>

#include <chrono>
#include <cstdint>
#include <functional>

namespace bench
{

// Builds call number `sequence` (0, 1, ...) of a run.
using CallFactory = std::function<sim::MessagePtr(uint64_t sequence)>;

struct RoundTrips
{
    // Replies per second within the window.
    double perSecond = 0;
    // Every call answered, the last ones after the window included.
    uint64_t answered = 0;
};

// Keeps `inFlight` calls outstanding (1: each call waits for the previous
// reply) for `window`, then takes the replies still due. Throws on an error
// reply.
RoundTrips roundTrips(sim::BusClient& bus, const CallFactory& makeCall,
                      unsigned inFlight, std::chrono::milliseconds window);

} // namespace bench
