/*
 * Collects the process ids announced in the events file and answers whether a given one is among
 * them. What is there at construction is read at once; a lookup that misses reads on from
 * linesRead, so earlier lines are not parsed again.
 */
#include "service-runs.hpp"

#include <charconv>
#include <string_view>

namespace sim::observe
{

namespace
{

constexpr std::string_view startedEvent = "service-started ";

} // namespace

ServiceRuns::ServiceRuns(const std::string& stateDir) : events(stateDir)
{
    readNewEvents();
}

bool ServiceRuns::isService(pid_t pid)
{
    if (!pids.contains(pid))
    {
        readNewEvents();
    }
    return pids.contains(pid);
}

void ServiceRuns::readNewEvents()
{
    const auto& lines = events.lines();
    for (; linesRead < lines.size(); ++linesRead)
    {
        std::string_view line = lines[linesRead];
        if (!line.starts_with(startedEvent))
        {
            continue;
        }
        line.remove_prefix(startedEvent.size());
        pid_t pid = 0;
        auto [rest, error] =
            std::from_chars(line.data(), line.data() + line.size(), pid);
        // The number must fill the rest of the line: "service-started 12x" parses as 12 but leaves
        // the x, so nothing is stored.
        if (error == std::errc() && rest == line.data() + line.size())
        {
            pids.insert(pid);
        }
    }
}

} // namespace sim::observe
