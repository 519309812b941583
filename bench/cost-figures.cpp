/*
 * Takes the poll scenarios in turn: sends a scenario's commands, waits until its awaited reads
 * appear among the platform's events, then samples the service's usage over a window and counts
 * the reads logged meanwhile. The scenarios share one session, so each starts from the state the
 * one before it left.
 */
#include "cost-figures.hpp"

#include "poll-scenarios.hpp"
#include "usage-slices.hpp"

namespace bench
{
namespace
{

constexpr std::chrono::seconds pollStartDeadline(30);

// Counts over the half-open range from `from` to `to`; 25 matching events in a 10 s window give
// 2.5.
double countPerSecond(const std::vector<std::string>& events, size_t from,
                      size_t to, const char* prefix,
                      std::chrono::seconds window)
{
    size_t count = 0;
    for (size_t i = from; i < to; ++i)
    {
        count += events[i].starts_with(prefix) ? 1 : 0;
    }
    return static_cast<double>(count) / static_cast<double>(window.count());
}

} // namespace

std::vector<Row> pollFigures(Session& session, const Settings& settings)
{
    auto& platform = session.platform();
    std::vector<Row> rows;
    for (const auto& scenario : pollScenarios)
    {
        // Taken before the commands, so that reads logged for an earlier scenario do not satisfy
        // the waits below.
        size_t from = platform.events().size();
        for (const auto& command : scenario.commands)
        {
            platform.ctl(command);
        }
        for (const char* read : scenario.awaitedReads)
        {
            platform.waitEvent([read](std::string_view event)
                               { return event.starts_with(read); },
                               pollStartDeadline, from);
        }
        // The two indexes bracket the usage measurement, so the reads and the cost cover the same
        // stretch of time.
        size_t windowStart = platform.events().size();
        auto usage = usageBySlice({session.servicePid()}, settings.pollWindow,
                                  settings.pollSlices)[0];
        const auto& events = platform.events();
        size_t windowEnd = events.size();

        std::string label = scenario.label;
        for (auto& row : rateRows(label, usage, settings.pollWindow))
        {
            rows.push_back(std::move(row));
        }
        std::string seen;
        // This order has to match the one in the row's label below.
        for (const char* read : {sioRead, postRead, dimmRead})
        {
            seen += (seen.empty() ? "" : " / ") +
                    formatNumber(countPerSecond(events, windowStart, windowEnd,
                                                read, settings.pollWindow),
                                 1);
        }
        rows.push_back({label + ": reads/s seen (SIO register / POST wire / "
                                "DIMM wire)",
                        seen});
    }
    return rows;
}

} // namespace bench
