#pragma once

#include "update.hpp"

#include <cstddef>
#include <deque>
#include <map>
#include <optional>
#include <string>

namespace sim::observe
{

// A journal record as the view lists it.
struct JournalLine
{
    Clock::time_point time;
    JournalEntry entry;
};

// Which of the journal's records the view lists.
enum class JournalRecords
{
    infoAndAbove, // priority 0 (emerg) to 6 (info)
    withDebug,    // all of them, 7 (debug) too
};

// What the live view shows, kept up to date from the observer's updates.
class LiveState
{
  public:
    // Property name to value, by interface.
    using Interfaces =
        std::map<std::string, std::map<std::string, BusValue, std::less<>>,
                 std::less<>>;

    // Keeps the latest `journalLines` journal records of each kind.
    explicit LiveState(std::size_t journalLines);

    void apply(const Update& update);

    // The service's unique name on the bus, or "" while it has none.
    const std::string& serviceOwner() const
    {
        return owner;
    }
    // The service's objects by name (platform_state, mailbox/3, ...).
    const std::map<std::string, Interfaces, std::less<>>& objects() const
    {
        return objectMap;
    }
    // The value of `property` of `object`, in whichever interface has it.
    std::optional<BusValue> property(std::string_view object,
                                     std::string_view property) const;
    // The full CurrentHostState, "" when unknown.
    const std::string& hostState() const
    {
        return host;
    }
    std::optional<int> gpioLevel(std::string_view line) const;
    // The latest records of that kind, oldest first.
    const std::deque<JournalLine>& journal(JournalRecords records) const
    {
        return records == JournalRecords::withDebug ? allRecords : infoRecords;
    }
    bool synced() const
    {
        return isSynced;
    }
    bool stopped() const
    {
        return isStopped;
    }

  private:
    // Adds `line` to `records`, dropping the oldest beyond the capacity.
    void keep(std::deque<JournalLine>& records, JournalLine line) const;

    std::size_t journalCapacity;
    std::string owner;
    std::map<std::string, Interfaces, std::less<>> objectMap;
    std::string host;
    std::map<std::string, int, std::less<>> gpioLevels;
    // Kept apart, so that a stream of debug records leaves the others.
    std::deque<JournalLine> allRecords;
    std::deque<JournalLine> infoRecords;
    bool isSynced = false;
    bool isStopped = false;
};

} // namespace sim::observe
