#pragma once

#include "events-file.hpp"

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
    explicit ServiceRuns(const std::string& stateDir);

    // Whether `pid` is one of the service's runs; reads the events written
    // since the last look before saying no, since a run's first records may
    // reach the journal before the observer has seen it start.
    bool isService(pid_t pid);

  private:
    void readNewEvents();

    EventsFile events;
    size_t linesRead = 0;
    std::set<pid_t> pids;
};

} // namespace sim::observe
