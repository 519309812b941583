/*
 * Times changes one by one over a single match: each round empties the shared arrival time, notes
 * the start, runs the action and pumps the bus until the callback has filled it in. The function
 * the action returns is called after the sample is stored, so what it costs stays out of that
 * figure.
 */
#include "change-latency.hpp"

#include "bus-handles.hpp"
#include "bus-pump.hpp"

#include <memory>
#include <optional>
#include <stdexcept>
#include <system_error>

namespace bench
{
namespace
{

constexpr std::chrono::seconds signalDeadline(10);

int onSignal(sd_bus_message* /*signal*/, void* userdata,
             sd_bus_error* /*unused*/)
{
    auto* arrived = static_cast<std::optional<Clock::time_point>*>(userdata);
    // Keeps the first arrival of a round; later signals do not move it.
    if (!*arrived)
    {
        *arrived = Clock::now();
    }
    return 0;
}

} // namespace

std::vector<double> changeLatencies(sim::BusClient& bus,
                                    const std::string& rule,
                                    const Action& action, size_t count)
{
    std::optional<Clock::time_point> arrived;
    sd_bus_slot* slot = nullptr;
    // Synchronous: the rule is in force at the bus when this returns.
    int r =
        sd_bus_add_match(bus.get(), &slot, rule.c_str(), onSignal, &arrived);
    if (r < 0)
    {
        throw std::system_error(-r, std::generic_category(),
                                "add match " + rule);
    }
    // Declared after `arrived`, so it goes first: the callback writes through a pointer to that
    // variable.
    sim::SlotPtr match(slot);

    std::vector<double> latencies;
    latencies.reserve(count);
    for (uint64_t sequence = 0; sequence < count; ++sequence)
    {
        // A time left from the previous round would end the wait at once.
        arrived.reset();
        auto start = Clock::now();
        auto complete = action(sequence);
        pumpUntil(
            bus, [&] { return arrived.has_value(); }, start + signalDeadline,
            "PropertiesChanged");
        if (!arrived)
        {
            throw std::logic_error("pumpUntil returned without the signal");
        }
        latencies.push_back(
            std::chrono::duration<double, std::micro>(*arrived - start)
                .count());
        complete();
    }
    return latencies;
}

} // namespace bench
