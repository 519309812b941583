#pragma once

#include "bus-handles.hpp"
#include "event-loop.hpp"
#include "service-runs.hpp"
#include "update.hpp"

#include <systemd/sd-journal.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace sim::observe
{

// How many of the records written before observation began are reported
// (the latest ones); none given: all of them.
using JournalHistory = std::optional<std::size_t>;

// Follows the service's records in the platform's journal: at start the
// latest `history` of them, then each as journald writes it.
class JournalObserver
{
  public:
    using Sink = std::function<void(Update)>;

    // Reports the history before it returns. Throws if the journal cannot
    // be opened.
    JournalObserver(EventLoop& loop, const std::string& directory,
                    ServiceRuns& runs, JournalHistory history, Sink sink);
    ~JournalObserver();
    JournalObserver(const JournalObserver&) = delete;
    JournalObserver& operator=(const JournalObserver&) = delete;

  private:
    void onChange();
    // The next record of the service, if there is one.
    bool nextServiceRecord();
    Update currentRecord();

    EventLoop& loop;
    ServiceRuns& runs;
    Sink sink;
    JournalPtr journal;
    int journalFd = -1; // owned by journal
};

} // namespace sim::observe
