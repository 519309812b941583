#pragma once

// Waits on the bus for what a measurement cannot go on without.

#include "bus-client.hpp"
#include "clock.hpp"

#include <functional>

namespace bench
{

// Processes the bus until `done()` holds; throws std::runtime_error naming
// `what` if the deadline comes first.
void pumpUntil(sim::BusClient& bus, const std::function<bool()>& done,
               Clock::time_point deadline, const char* what);

} // namespace bench
