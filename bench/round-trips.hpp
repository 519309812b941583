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

// Keeps `inFlight` calls outstanding (1: each call waits for the previous
// reply) for `window`, and returns the replies received per second. Throws
// on an error reply.
double roundTripRate(sd_bus* bus, const CallFactory& makeCall,
                     unsigned inFlight, std::chrono::milliseconds window);

} // namespace bench
