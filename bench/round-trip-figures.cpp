#include "round-trip-figures.hpp"

#include "bus-calls.hpp"
#include "round-trips.hpp"

#include <array>
#include <functional>
#include <stdexcept>
#include <string>

namespace bench
{
namespace
{

// What Set runs start from; the changing Sets alternate between two other
// values, so each of them changes the register.
constexpr uint8_t settledValue = 0x5a;
constexpr uint8_t firstNewValue = 0xa1;
constexpr uint8_t secondNewValue = 0xa2;
constexpr std::chrono::milliseconds warmUpWindow(100);

struct RoundTripCase
{
    const char* label;
    std::function<CallFactory(sd_bus* bus, const char* destination)> calls;
    // Set the register to settledValue before each run.
    bool settleFirst;
};

const std::array<RoundTripCase, 4> cases = {{
    {"Get `CoreBiosDone` (b)",
     [](sd_bus* bus, const char* destination) -> CallFactory
     {
         return [bus, destination](uint64_t /*sequence*/)
         { return newGetCall(bus, destination, coreBiosDone); };
     },
     false},
    {"Get mailbox `Value` (y)",
     [](sd_bus* bus, const char* destination) -> CallFactory
     {
         return [bus, destination](uint64_t /*sequence*/)
         { return newGetCall(bus, destination, mailboxValue); };
     },
     false},
    {"Set `Value` to its current value (like for like: no device write)",
     [](sd_bus* bus, const char* destination) -> CallFactory
     {
         return [bus, destination](uint64_t /*sequence*/) {
             return newSetByteCall(bus, destination, mailboxValue,
                                   settledValue);
         };
     },
     true},
    {"Set `Value` to a new value (velkorn writes the device over FUSE and "
     "logs; the floor stores)",
     [](sd_bus* bus, const char* destination) -> CallFactory
     {
         return [bus, destination](uint64_t sequence)
         {
             return newSetByteCall(bus, destination, mailboxValue,
                                   sequence % 2 == 0 ? firstNewValue
                                                     : secondNewValue);
         };
     },
     true},
}};

constexpr std::array<unsigned, 2> inFlightCounts = {1, 16};

void setOnce(sd_bus* bus, const char* destination, uint8_t value)
{
    auto call = newSetByteCall(bus, destination, mailboxValue, value);
    sd_bus_error error{};
    int r = sd_bus_call(bus, call.get(), 0, &error, nullptr);
    std::string name = error.name != nullptr ? error.name : "";
    sd_bus_error_free(&error);
    if (r < 0)
    {
        throw std::runtime_error(std::string("Set on ") + destination + ": " +
                                 name);
    }
}

double measure(sd_bus* bus, const RoundTripCase& roundTrip,
               const char* destination, unsigned inFlight,
               std::chrono::milliseconds window)
{
    if (roundTrip.settleFirst)
    {
        setOnce(bus, destination, settledValue);
    }
    return roundTripRate(bus, roundTrip.calls(bus, destination), inFlight,
                         window);
}

struct Samples
{
    std::vector<double> velkorn;
    std::vector<double> floor;
    std::vector<double> ratio;
};

} // namespace

std::vector<Row> roundTripFigures(Session& session, const Settings& settings)
{
    sd_bus* bus = session.client();
    for (const auto& roundTrip : cases)
    {
        for (unsigned inFlight : inFlightCounts)
        {
            measure(bus, roundTrip, velkornName, inFlight, warmUpWindow);
            measure(bus, roundTrip, floorName, inFlight, warmUpWindow);
        }
    }

    std::vector<Samples> samples(cases.size() * inFlightCounts.size());
    for (unsigned run = 0; run < settings.repeats; ++run)
    {
        // Who goes first alternates, so neither always finds the other's
        // leftovers.
        bool floorFirst = run % 2 == 1;
        auto figure = samples.begin();
        for (const auto& roundTrip : cases)
        {
            for (unsigned inFlight : inFlightCounts)
            {
                double floorRate = 0;
                if (floorFirst)
                {
                    floorRate = measure(bus, roundTrip, floorName, inFlight,
                                        settings.callWindow);
                }
                double velkornRate = measure(bus, roundTrip, velkornName,
                                             inFlight, settings.callWindow);
                if (!floorFirst)
                {
                    floorRate = measure(bus, roundTrip, floorName, inFlight,
                                        settings.callWindow);
                }
                figure->velkorn.push_back(velkornRate);
                figure->floor.push_back(floorRate);
                figure->ratio.push_back(velkornRate / floorRate);
                ++figure;
            }
        }
    }

    std::vector<Row> rows;
    auto figure = samples.begin();
    for (const auto& roundTrip : cases)
    {
        for (unsigned inFlight : inFlightCounts)
        {
            std::string mode = inFlight == 1
                                   ? "sequential"
                                   : std::to_string(inFlight) + " in flight";
            rows.push_back(
                {std::string(roundTrip.label) + ", " + mode + ", calls/s",
                 formatSummary(summarize(figure->velkorn), 0),
                 formatSummary(summarize(figure->floor), 0),
                 formatSummary(summarize(figure->ratio), 2)});
            ++figure;
        }
    }
    return rows;
}

} // namespace bench
