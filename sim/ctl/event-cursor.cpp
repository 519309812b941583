/*
 * Waits for events in log order by scanning from an index that only moves forward.
 */
#include "event-cursor.hpp"

#include "event-pattern.hpp"

namespace sim::ctl
{

EventCursor::EventCursor(const std::string& dir) :
    events(dir), next(events.lines().size())
{
}

std::optional<std::string> EventCursor::waitFor(std::string_view pattern,
                                                Clock::time_point deadline)
{
    for (;;)
    {
        if (auto found = findNext(pattern))
        {
            return found;
        }
        if (!events.waitForChange(-1, deadline))
        {
            // One last look, in case a line came in as the deadline passed.
            return findNext(pattern);
        }
    }
}

std::optional<std::string> EventCursor::findNext(std::string_view pattern)
{
    const auto& lines = events.lines();
    for (; next < lines.size(); ++next)
    {
        // Lines that do not match are passed for good, so a later wait cannot find them.
        if (eventMatches(pattern, lines[next]))
        {
            return lines[next++];
        }
    }
    return std::nullopt;
}

} // namespace sim::ctl
