#include "poll-interval-figures.hpp"

#include "bus-calls.hpp"
#include "clock.hpp"
#include "round-trips.hpp"

#include <atomic>
#include <string_view>
#include <thread>

namespace bench
{
namespace
{

constexpr std::chrono::seconds readDeadline(5);
constexpr unsigned loadInFlight = 16;

// The gaps between `count` + 1 consecutive reads of the SIO register, as
// the simulator logs them, in ms.
std::vector<double> pollIntervals(sim::Platform& platform, size_t count)
{
    auto isRead = [](std::string_view event)
    { return event == "read sio_status"; };
    size_t at =
        platform.waitEvent(isRead, readDeadline, platform.events().size());
    auto last = Clock::now();
    std::vector<double> intervals;
    while (intervals.size() < count)
    {
        at = platform.waitEvent(isRead, readDeadline, at + 1);
        auto now = Clock::now();
        intervals.push_back(
            std::chrono::duration<double, std::milli>(now - last).count());
        last = now;
    }
    return intervals;
}

std::string medianAndP99(const std::vector<double>& intervals)
{
    return formatNumber(percentile(intervals, 50), 1) + " / " +
           formatNumber(percentile(intervals, 99), 1);
}

} // namespace

std::vector<Row> pollIntervalFigures(Session& session, const Settings& settings)
{
    auto& platform = session.platform();
    // A host state signal restarts the poll window: 600 polls to measure in.
    platform.ctl({"reg", "sio_status", "set", "0"});
    platform.ctl({"host", "state", "Running"});
    auto quiet = pollIntervals(platform, settings.pollIntervals);

    // The load runs on a connection of its own, in a thread of its own, for
    // as long as the intervals take to collect, and a little longer.
    std::atomic<uint64_t> answered = 0;
    std::string loadError;
    auto window = std::chrono::seconds(settings.pollIntervals + 3);
    std::thread load(
        [&]
        {
            try
            {
                sim::BusClient client(platform.busAddress());
                answered = roundTrips(
                               client,
                               [&client](uint64_t) {
                                   return newGetCall(client.get(), velkornName,
                                                     mailboxValue);
                               },
                               loadInFlight, window)
                               .answered;
            }
            catch (const std::exception& e)
            {
                loadError = e.what();
            }
        });
    std::vector<double> loaded;
    try
    {
        loaded = pollIntervals(platform, settings.pollIntervals);
    }
    catch (...)
    {
        load.join();
        throw;
    }
    load.join();
    if (!loadError.empty())
    {
        throw std::runtime_error("the Get load failed: " + loadError);
    }

    std::string label = "Core-BIOS poll interval, host Running (" +
                        std::to_string(settings.pollIntervals) +
                        " intervals), median / p99, ms";
    return {{label + ", bus quiet", medianAndP99(quiet)},
            {label + ", a client keeping " + std::to_string(loadInFlight) +
                 " Gets in flight (" +
                 std::to_string(answered / window.count()) + " Gets/s)",
             medianAndP99(loaded)}};
}

} // namespace bench
