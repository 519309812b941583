/*
 * Measures the same D-Bus calls against velkorn and the floor server and turns the results into
 * table rows. Each case supplies a factory that builds its calls, and measure runs that factory
 * through roundTrips while reading the server's CPU use on either side. Short warm-up runs come
 * first and their results are dropped. The timed runs then fill one flat list of samples, walked
 * with the cases outside and the in-flight counts inside. The loop that builds the rows walks the
 * list in the same order, so the nesting of both loops must stay the same.
 */
#include "round-trip-figures.hpp"

#include "bus-calls.hpp"
#include "process-usage.hpp"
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

// The array size is spelled out, so a new case needs a new count here as well. The order of the
// cases is the order of the rows.
const std::array<RoundTripCase, 4> cases = {{
    {"Get `CoreBiosDone` (b)",
     [](sd_bus* bus, const char* destination) -> CallFactory
     {
         // Every Get is alike, so the sequence number is unused. The factory keeps the bare
         // pointers, so the bus and the name must outlive the run.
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
         // measure has already set the register to settledValue, so even the first call of the run
         // writes the value that is there.
         return [bus, destination](uint64_t /*sequence*/) {
             return newSetByteCall(bus, destination, mailboxValue,
                                   settledValue);
         };
     },
     true},
    {"Set `Value` to a new value (like for like: both write the device "
     "over FUSE and log)",
     [](sd_bus* bus, const char* destination) -> CallFactory
     {
         // The sequence starts at 0 in each run: call 0 writes 0xa1, call 1 writes 0xa2, call 2
         // writes 0xa1 again. Neighbouring calls never carry the same value, and call 0 differs
         // from settledValue.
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
    // Copy the name before sd_bus_error_free, which may release the string it points to.
    std::string name = error.name != nullptr ? error.name : "";
    sd_bus_error_free(&error);
    if (r < 0)
    {
        throw std::runtime_error(std::string("Set on ") + destination + ": " +
                                 name);
    }
}

struct Server
{
    const char* name;
    pid_t pid;
};

struct Run
{
    double callsPerSecond;
    // The server's time on a CPU per call: what the server itself spends,
    // which other load on the machine disturbs far less than the rate.
    double cpuMicroseconds;
};

Run measure(sim::BusClient& bus, const RoundTripCase& roundTrip,
            const Server& server, unsigned inFlight,
            std::chrono::milliseconds window)
{
    if (roundTrip.settleFirst)
    {
        // Settling comes before the first CPU reading, so its cost is not charged to the measured
        // calls.
        setOnce(bus.get(), server.name, settledValue);
    }
    auto before = readCpuUsage(server.pid);
    auto trips = roundTrips(bus, roundTrip.calls(bus.get(), server.name),
                            inFlight, window);
    auto used = readCpuUsage(server.pid) - before;
    // The CPU reading also spans the replies taken after the window, so it is divided by all
    // answered calls and not by those within the window. For example, 50 ms over 10000 calls is 50
    // * 1000 / 10000 = 5 µs per call.
    return {trips.perSecond,
            used.runMs * 1000 / static_cast<double>(trips.answered)};
}

// The three vectors grow together, and index i in each belongs to the same pair of runs.
struct Series
{
    std::vector<double> velkorn;
    std::vector<double> floor;
    std::vector<double> ratio;

    void add(double velkornValue, double floorValue)
    {
        velkorn.push_back(velkornValue);
        floor.push_back(floorValue);
        // The ratio is taken per pair and summarized later, so load that slows both runs of a pair
        // largely cancels out: 12000 against 10000 calls/s gives 1.2.
        ratio.push_back(velkornValue / floorValue);
    }
    // The decimals apply to the two servers' own values; the ratio keeps two.
    Row row(std::string figure, int decimals) const
    {
        return {std::move(figure), formatSummary(summarize(velkorn), decimals),
                formatSummary(summarize(floor), decimals),
                formatSummary(summarize(ratio), 2)};
    }
};

struct Samples
{
    Series rate;
    Series cpu;
};

} // namespace

std::vector<Row> roundTripFigures(Servers& servers, const Settings& settings)
{
    sim::BusClient& bus = servers.client();
    // The pids are read once here, so neither server may be restarted until this function returns.
    const Server velkorn{velkornName, servers.servicePid()};
    const Server floor{floorName, servers.floorPid()};
    for (const auto& roundTrip : cases)
    {
        for (unsigned inFlight : inFlightCounts)
        {
            measure(bus, roundTrip, velkorn, inFlight, warmUpWindow);
            measure(bus, roundTrip, floor, inFlight, warmUpWindow);
        }
    }

    // One entry per case and in-flight count, here 4 * 2 = 8, each collecting one pair of values
    // per repeat.
    std::vector<Samples> samples(cases.size() * inFlightCounts.size());
    for (unsigned run = 0; run < settings.repeats; ++run)
    {
        // Who goes first alternates, so neither always finds the other's
        // leftovers.
        bool floorFirst = run % 2 == 1;
        // Back to the first entry in each repeat, so that every repeat adds to the same entries.
        auto figure = samples.begin();
        for (const auto& roundTrip : cases)
        {
            for (unsigned inFlight : inFlightCounts)
            {
                Run floorRun{};
                if (floorFirst)
                {
                    floorRun = measure(bus, roundTrip, floor, inFlight,
                                       settings.callWindow);
                }
                Run velkornRun = measure(bus, roundTrip, velkorn, inFlight,
                                         settings.callWindow);
                if (!floorFirst)
                {
                    floorRun = measure(bus, roundTrip, floor, inFlight,
                                       settings.callWindow);
                }
                // velkorn's value goes first whichever server ran first; swapping the arguments
                // would invert the ratio.
                figure->rate.add(velkornRun.callsPerSecond,
                                 floorRun.callsPerSecond);
                figure->cpu.add(velkornRun.cpuMicroseconds,
                                floorRun.cpuMicroseconds);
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
            std::string label = std::string(roundTrip.label) + ", " + mode;
            // Each entry gives two rows, the rate and the CPU time, so the 8 entries make 16 rows.
            rows.push_back(figure->rate.row(label + ", calls/s", 0));
            rows.push_back(
                figure->cpu.row(label + ", server CPU µs per call", 1));
            ++figure;
        }
    }
    return rows;
}

} // namespace bench
