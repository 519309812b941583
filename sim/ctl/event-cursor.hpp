#pragma once

#include "events-file.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace sim::ctl
{

// A place in a platform's events log that moves on as waits find events,
// so that each wait looks only at what came after the event before.
class EventCursor
{
  public:
    using Clock = EventsFile::Clock;

    // Starts after the events logged so far in the platform `dir`.
    explicit EventCursor(const std::string& dir);

    // The first event after the cursor that `pattern` matches (see
    // eventMatches), following the log until `deadline`; the cursor moves
    // past it. Nothing if none came in time.
    std::optional<std::string> waitFor(std::string_view pattern,
                                       Clock::time_point deadline);

  private:
    std::optional<std::string> findNext(std::string_view pattern);

    EventsFile events;
    size_t next;
};

} // namespace sim::ctl
