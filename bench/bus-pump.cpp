#include "bus-pump.hpp"

#include <cerrno>
#include <stdexcept>
#include <string>
#include <system_error>

namespace bench
{

void pumpUntil(sd_bus* bus, const std::function<bool()>& done,
               Clock::time_point deadline, const char* what)
{
    while (!done())
    {
        int r = sd_bus_process(bus, nullptr);
        if (r < 0)
        {
            throw std::system_error(-r, std::generic_category(),
                                    "process the bus");
        }
        if (r > 0)
        {
            continue;
        }
        auto now = Clock::now();
        if (now >= deadline)
        {
            throw std::runtime_error(std::string("timed out: ") + what);
        }
        auto left = std::chrono::duration_cast<std::chrono::microseconds>(
            deadline - now);
        r = sd_bus_wait(bus, static_cast<uint64_t>(left.count()));
        if (r < 0 && r != -EINTR)
        {
            throw std::system_error(-r, std::generic_category(),
                                    "wait for the bus");
        }
    }
}

} // namespace bench
