#pragma once

#include "bus-handles.hpp"

#include <sys/types.h>
#include <systemd/sd-journal.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace sim
{

struct JournalRecord
{
    // Every field of the record, including trusted ones such as _PID.
    std::map<std::string, std::string> fields;
    // When journald received it, on the monotonic clock: the gaps between
    // records show how far apart the service wrote them.
    std::chrono::microseconds received{};

    // The value of a field, or "" when the record has none.
    std::string field(const std::string& name) const
    {
        auto it = fields.find(name);
        return it == fields.end() ? "" : it->second;
    }
};

// Reads a platform's journal files from outside the platform.
class JournalReader
{
  public:
    using Clock = std::chrono::steady_clock;

    explicit JournalReader(const std::string& directory);

    // Every record, in journal order.
    std::vector<JournalRecord> records();
    // All records whose _PID is one of `pids`, in journal order.
    std::vector<JournalRecord> recordsOf(const std::vector<pid_t>& pids);

    // Blocks until journald has written something or `until` passes.
    void waitForChange(Clock::time_point until);

  private:
    JournalRecord currentRecord();

    JournalPtr journal;
};

} // namespace sim
