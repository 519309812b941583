/*
 * Puts the host into each polling state in turn and measures the service there twice: first under
 * strace for system calls per line request, then untraced for wakeups and CPU time. The floor is
 * not measured, so its columns stay dashes.
 */
#include "live-poll-figures.hpp"

#include "poll-scenarios.hpp"
#include "syscall-trace.hpp"
#include "usage-slices.hpp"

#include <stdexcept>

namespace bench
{

std::vector<Row> livePollFigures(Servers& servers, const Settings& settings)
{
    std::vector<Row> rows;
    for (const auto& scenario : pollScenarios)
    {
        // The scenarios build on each other: the second only sets the SIO bit and relies on the
        // host the first one turned on, so their order in pollScenarios must hold.
        for (const auto& command : scenario.commands)
        {
            hostCommand(servers, command);
        }
        // The trace comes first: it counts from the first line request on,
        // so it also waits for the polls to run before the CPU window.
        auto trace = traceSyscalls(servers.servicePid(), settings.pollWindow);
        // Also keeps the division below from dividing by zero.
        if (trace.lineRequests == 0)
        {
            throw std::runtime_error(std::string(scenario.label) +
                                     ": strace saw fewer than two line "
                                     "requests");
        }
        auto usage = usageBySlice({servers.servicePid()}, settings.pollWindow,
                                  settings.pollSlices)[0];
        std::string label = scenario.label;
        for (auto& row : rateRows(label, usage, settings.pollWindow))
        {
            rows.push_back(std::move(row));
        }
        // For example, 1200 calls over 400 requests are reported as 3.0.
        rows.push_back(
            {label +
                 ": system calls per line request (strace, every call "
                 "of the service over " +
                 std::to_string(trace.lineRequests) + " requests)",
             formatNumber(static_cast<double>(trace.calls) /
                              static_cast<double>(trace.lineRequests),
                          1)});
    }
    return rows;
}

} // namespace bench
