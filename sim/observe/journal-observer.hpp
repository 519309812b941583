#pragma once

#include "event-loop.hpp"
#include "service-runs.hpp"
#include "update.hpp"

#include <systemd/sd-journal.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace sim::observe
{

// Follows the service's records in the platform's journal: at start the
// latest `history` of them, then each as journald writes it.
class JournalObserver
{
  public:
    using Sink = std::function<void(Update)>;

    // Throws if the journal cannot be opened.
    JournalObserver(EventLoop& loop, const std::string& directory,
                    ServiceRuns& runs, std::size_t history, Sink sink);
    ~JournalObserver();
    JournalObserver(const JournalObserver&) = delete;
    JournalObserver& operator=(const JournalObserver&) = delete;

  private:
    void onChange();
    // The next record of the service, if there is one.
    bool nextServiceRecord();
    Update currentRecord();

    struct JournalCloser
    {
        void operator()(sd_journal* journal) const
        {
            sd_journal_close(journal);
        }
    };

    EventLoop& loop;
    ServiceRuns& runs;
    Sink sink;
    std::unique_ptr<sd_journal, JournalCloser> journal;
    int journalFd = -1; // owned by journal
};

} // namespace sim::observe
