#pragma once

#include <sys/types.h>

#include <set>
#include <string>

namespace sim::observe
{

// The process ids of the service's runs, from the "service-started PID"
// lines of the platform's events file, read as far as it goes on demand.
class ServiceRuns
{
  public:
    explicit ServiceRuns(std::string eventsPath);

    // Whether `pid` is one of the service's runs; reads the events written
    // since the last look before saying no, since a run's first records may
    // reach the journal before the observer has seen it start.
    bool isService(pid_t pid);

  private:
    void readNewEvents();

    std::string eventsPath;
    off_t offset = 0;
    std::string partialLine;
    std::set<pid_t> pids;
};

} // namespace sim::observe
