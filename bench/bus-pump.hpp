#pragma once

// Drives a client connection: processes what arrives and sleeps in the
// kernel while nothing does.

#include "clock.hpp"

#include <systemd/sd-bus.h>

#include <functional>

namespace bench
{

// Processes the bus until `done()` holds; throws std::runtime_error naming
// `what` if the deadline comes first.
void pumpUntil(sd_bus* bus, const std::function<bool()>& done,
               Clock::time_point deadline, const char* what);

} // namespace bench
