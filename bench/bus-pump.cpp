/*
 * Turns a bus wait that runs out of time into an exception.
 */
#include "bus-pump.hpp"

#include <stdexcept>
#include <string>

namespace bench
{

void pumpUntil(sim::BusClient& bus, const std::function<bool()>& done,
               Clock::time_point deadline, const char* what)
{
    // Rounded up, so 0.4 ms left waits 1 ms, not 0.
    auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (!bus.waitUntil(done, left))
    {
        throw std::runtime_error(std::string("timed out: ") + what);
    }
}

} // namespace bench
