#pragma once

#include "unique-fd.hpp"

#include <string>
#include <string_view>

namespace sim
{

// The append-only events file that tests and people follow: one event per
// line, each written with a single write(2) so readers never see half a line.
class EventLog
{
  public:
    // Starts the file afresh: a reused state directory shows only this run.
    explicit EventLog(const std::string& path);

    // `event` must already be escaped (no newline inside).
    void add(std::string_view event);

  private:
    UniqueFd fd;
};

} // namespace sim
