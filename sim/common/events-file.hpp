#pragma once

#include "unique-fd.hpp"

#include <chrono>
#include <string>
#include <vector>

namespace sim
{

// Follows a platform's events file as the launcher appends to it.
class EventsFile
{
  public:
    using Clock = std::chrono::steady_clock;

    // Watches `dir` (the file may not exist yet).
    explicit EventsFile(const std::string& dir);

    // Every complete line so far.
    const std::vector<std::string>& lines();

    // Blocks until the directory reports a change, `otherFd` becomes
    // readable or `until` passes; returns false only on the deadline.
    bool waitForChange(int otherFd, Clock::time_point until);

  private:
    std::string eventsPath;
    UniqueFd inotify;
    off_t readOffset = 0;
    std::string partialLine;
    std::vector<std::string> knownLines;
};

} // namespace sim
