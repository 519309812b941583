/*
 * Gives the tests blocking helpers over the simulated platform and its bus: waiting for journal
 * records or a name's owner, and listing what a register was sent. The journal waits rethrow the
 * platform's timeout with the awaited message added, so a failed test says what was missing.
 * Waiting for an owner reports a timeout by an empty string instead.
 */
#include "service-platform.hpp"

#include "escape.hpp"

#include <sstream>
#include <stdexcept>

namespace test
{

// The bus client needs the running platform's address. Members are initialised in declaration
// order, so platform must stay declared before bus; it is then also destroyed after it.
ServicePlatform::ServicePlatform(const sim::PlatformOptions& options) :
    platform(options), bus(platform.busAddress(), platform.deadlineScale())
{
}

sim::JournalRecord
ServicePlatform::waitRecord(std::string_view message,
                            std::chrono::milliseconds deadline)
{
    try
    {
        return platform.waitJournal(
            [message](const sim::JournalRecord& record)
            { return record.field("MESSAGE") == message; },
            deadline);
    }
    catch (const std::runtime_error& e)
    {
        throw std::runtime_error("waiting for \"" + std::string(message) +
                                 "\": " + e.what());
    }
}

void ServicePlatform::waitRecords(std::string_view message, size_t count,
                                  std::chrono::milliseconds deadline)
{
    try
    {
        // The record passed in is ignored and the whole journal is counted again, so `count` is a
        // total that includes records from before this call and from earlier starts of the
        // service.
        platform.waitJournal([this, message, count](const sim::JournalRecord&)
                             { return records(message).size() >= count; },
                             deadline);
    }
    catch (const std::runtime_error& e)
    {
        throw std::runtime_error("waiting for " + std::to_string(count) +
                                 " of \"" + std::string(message) +
                                 "\": " + e.what());
    }
}

std::vector<sim::JournalRecord>
ServicePlatform::records(std::string_view message)
{
    std::vector<sim::JournalRecord> matching;
    for (auto& record : platform.journal())
    {
        if (record.field("MESSAGE") == message)
        {
            matching.push_back(std::move(record));
        }
    }
    return matching;
}

std::string ServicePlatform::waitForOwner(const std::string& name,
                                          std::chrono::milliseconds deadline)
{
    // The match is installed before the first query, so an owner that appears between the query
    // and the wait still wakes the wait.
    bus.watch("type='signal',sender='org.freedesktop.DBus',"
              "member='NameOwnerChanged',arg0='" +
              name + "'");
    auto owner = [this, &name]() -> std::string
    {
        sd_bus_creds* creds = nullptr;
        const char* unique = nullptr;
        std::string result;
        if (sd_bus_get_name_creds(bus.get(), name.c_str(),
                                  SD_BUS_CREDS_UNIQUE_NAME, &creds) >= 0 &&
            sd_bus_creds_get_unique_name(creds, &unique) >= 0)
        {
            // Copied before the unref below, because `unique` points into the credentials object.
            result = unique;
        }
        sd_bus_creds_unref(creds);
        return result;
    };
    std::string found = owner();
    if (found.empty())
    {
        // The condition also stores the owner it finds. On a timeout `found` is still empty and is
        // returned as such, so callers have to check it.
        bus.waitUntil([&] { return !(found = owner()).empty(); }, deadline);
    }
    return found;
}

std::vector<std::string>
ServicePlatform::registerWrites(const std::string& name)
{
    std::istringstream listing(platform.ctl({"reg", name, "writes"}));
    std::vector<std::string> writes;
    for (std::string line; std::getline(listing, line);)
    {
        // Unescaped only after the split into lines, so a line feed inside a write does not break
        // it into two entries.
        writes.push_back(sim::unescape(line));
    }
    return writes;
}

std::vector<std::string> ownFieldNames(const sim::JournalRecord& record)
{
    std::vector<std::string> names;
    for (const auto& [name, value] : record.fields)
    {
        if (name.front() != '_' && name != "SYSLOG_IDENTIFIER")
        {
            names.push_back(name);
        }
    }
    return names;
}

} // namespace test
