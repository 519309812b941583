/*
 * Runs the live board's groups of figures one after another on a single LiveSystem, each inside
 * measure() and each adding to its own part of Figures. `complete` collects the results of all the
 * groups, and main turns it into the exit status. The order matters, because the polls leave the
 * host on.
 */
#include "figure-runs.hpp"
#include "idle-figures.hpp"
#include "latency-figures.hpp"
#include "live-poll-figures.hpp"
#include "live-system.hpp"
#include "memory-samples.hpp"
#include "round-trip-figures.hpp"
#include "startup-figures.hpp"

#include <memory>

namespace bench
{

Figures liveFigures(const Settings& settings)
{
    Figures figures;
    bool& complete = figures.complete;
    std::unique_ptr<LiveSystem> live;
    complete &= measure("finding the units",
                        [&] { live = std::make_unique<LiveSystem>(); });
    // All the groups below need the servers, so without them the Figures go back with no rows.
    if (!live)
    {
        return figures;
    }
    // The host stays off until the polls, which are last.
    complete &= measure("start-up", [&]
                        { figures.startup = startupFigures(*live, settings); });
    // `&=` evaluates its right side even when `complete` is already false, so one failed group
    // does not skip the next; `&&` would.
    complete &=
        measure("round trips", [&]
                { append(figures.bus, roundTripFigures(*live, settings)); });
    complete &=
        measure("change latency",
                [&] { append(figures.bus, latencyFigures(*live, settings)); });
    complete &=
        measure("idle cost",
                [&] { append(figures.cost, idleFigures(*live, settings)); });
    complete &= measure("memory",
                        [&]
                        {
                            figures.memory = memoryRows(
                                measureMemory(*live, live->mailboxRegisters(),
                                              settings.memoryRepeats));
                        });
    complete &=
        measure("polling cost", [&]
                { append(figures.cost, livePollFigures(*live, settings)); });
    return figures;
}

} // namespace bench
