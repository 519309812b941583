#pragma once

#include <systemd/sd-journal.h>

#include <memory>

namespace sim
{

// An open journal of the test side (the harness's reader, the observer),
// closed with it.
struct JournalClose
{
    void operator()(sd_journal* journal) const
    {
        sd_journal_close(journal);
    }
};
using JournalPtr = std::unique_ptr<sd_journal, JournalClose>;

} // namespace sim
