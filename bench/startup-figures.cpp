/*
 * Restarts both servers once per repeat and compares how long each takes from its exec to owning
 * its name and announcing its objects. The times of run i stand at index i in every list, which
 * lets compared form ratios pair by pair.
 */
#include "startup-figures.hpp"

#include "bus-calls.hpp"

#include <algorithm>

namespace bench
{
namespace
{

// The start is complete when the slowest path is there: 12, 30 and 18 ms give 30. A path without a
// recorded time makes at() throw.
double latest(const StartTimes& times, const std::vector<std::string>& paths)
{
    double last = 0;
    for (const auto& path : paths)
    {
        last = std::max(last, times.announcedMs.at(path));
    }
    return last;
}

Row compared(std::string figure, const std::vector<double>& velkorn,
             const std::vector<double>& floor)
{
    std::vector<double> ratios;
    // Both lists must be equally long. 80 ms against 40 ms gives a ratio of 2.
    for (size_t i = 0; i < velkorn.size(); ++i)
    {
        ratios.push_back(velkorn[i] / floor[i]);
    }
    return {std::move(figure), formatSummary(summarize(velkorn), 1),
            formatSummary(summarize(floor), 1),
            formatSummary(summarize(ratios), 2)};
}

} // namespace

std::vector<Row> startupFigures(Servers& servers, const Settings& settings)
{
    const auto& paths = servers.servicePaths();
    const std::string platformState = coreBiosDone.path;
    std::vector<std::string> withoutHost;
    // platform_state waits for the first core-BIOS poll, which would hide the time of the other
    // objects, so it gets its own row.
    std::copy_if(paths.begin(), paths.end(), std::back_inserter(withoutHost),
                 [&](const std::string& path)
                 { return path != platformState; });

    std::vector<double> velkornName;
    std::vector<double> velkornObjects;
    std::vector<double> velkornState;
    std::vector<double> floorNameOwned;
    std::vector<double> floorObjects;
    for (unsigned run = 0; run < settings.repeats; ++run)
    {
        auto velkorn = servers.restartService();
        velkornName.push_back(velkorn.nameOwnedMs);
        velkornObjects.push_back(latest(velkorn, withoutHost));
        velkornState.push_back(velkorn.announcedMs.at(platformState));
        auto floor = servers.restartFloor();
        floorNameOwned.push_back(floor.nameOwnedMs);
        floorObjects.push_back(latest(floor, servers.floorPaths()));
    }
    // The last row has only a label and velkorn's figure; its remaining cells keep their defaults,
    // since no floor time is set against it.
    return {
        compared("Start-up: exec → bus name owned, ms", velkornName,
                 floorNameOwned),
        compared("Start-up: exec → mailbox and handshake objects announced "
                 "(the floor: all its objects), ms",
                 velkornObjects, floorObjects),
        {"Start-up: exec → platform_state announced (after the eSPI "
         "sample at open and the first 1-s core-BIOS poll), ms",
         formatSummary(summarize(velkornState), 1)},
    };
}

} // namespace bench
