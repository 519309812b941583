#pragma once

#include "event-loop.hpp"

#include <sys/types.h>
#include <systemd/sd-journal.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>

namespace sim
{

// Prints, as they arrive, the journal records of the processes `wanted`
// selects: priority, MESSAGE and the other fields the sender set. For the
// demo's terminal.
class JournalFollower
{
  public:
    JournalFollower(EventLoop& loop, const std::string& directory,
                    std::function<bool(pid_t)> wanted, std::ostream& out);
    ~JournalFollower();
    JournalFollower(const JournalFollower&) = delete;
    JournalFollower& operator=(const JournalFollower&) = delete;

  private:
    void onChange();
    void printNewRecords();
    void printCurrentRecord();

    struct JournalCloser
    {
        void operator()(sd_journal* journal) const
        {
            sd_journal_close(journal);
        }
    };

    EventLoop& loop;
    std::function<bool(pid_t)> wanted;
    std::ostream& out;
    std::unique_ptr<sd_journal, JournalCloser> journal;
    int journalFd = -1; // owned by journal
};

} // namespace sim
