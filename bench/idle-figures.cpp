/*
 * Samples both servers together over one idle window and derives three rows from those same
 * samples, so the wakeups and CPU times in the table describe the same seconds.
 */
#include "idle-figures.hpp"

#include "usage-slices.hpp"

namespace bench
{

std::vector<Row> idleFigures(Servers& servers, const Settings& settings)
{
    auto usage = usageBySlice({servers.servicePid(), servers.floorPid()},
                              settings.idleWindow, settings.idleSlices);
    std::string window =
        std::to_string(settings.idleWindow.count()) + " s (least–most per " +
        std::to_string(settings.idleWindow.count() / settings.idleSlices) +
        "-s slice)";
    // usage follows the order of the PIDs above: 0 is the service, 1 the floor. Reordering them
    // would swap the two columns.
    auto row = [&](const std::string& what, double (*measure)(const CpuUsage&),
                   int decimals) -> Row
    {
        return {"Idle, host off: " + what + " in " + window,
                totalAndSlices(each(usage[0], measure), decimals),
                totalAndSlices(each(usage[1], measure), decimals)};
    };
    return {row("wakeups (voluntary context switches)", voluntary, 0),
            row("CPU ms, utime+stime", cpu, 0),
            row("CPU ms, schedstat run time", run, 2)};
}

} // namespace bench
