/*
 * Reads a directory of journal files through sd-journal and turns each entry into a map of fields
 * with a monotonic receive time. All calls share one journal handle and its read position. Each
 * read seeks back to the head, so callers get the whole list again, not just what is new since a
 * wait.
 */
#include "journal-reader.hpp"

#include "system-error.hpp"

#include <algorithm>
#include <system_error>

namespace sim
{

JournalReader::JournalReader(const std::string& directory)
{
    sd_journal* opened = nullptr;
    checkResult(sd_journal_open_directory(&opened, directory.c_str(), 0),
                "open journal " + directory);
    // Handed to the member before the next check, so that a failure there does not leak the
    // journal.
    journal.reset(opened);
    // Sets up the inotify watches before the first read, so that nothing
    // written after it goes unnoticed.
    checkResult(sd_journal_get_fd(opened), "watch journal " + directory);
}

std::vector<JournalRecord> JournalReader::records()
{
    std::vector<JournalRecord> records;
    checkResult(sd_journal_seek_head(journal.get()), "seek journal");
    while (sd_journal_next(journal.get()) > 0)
    {
        records.push_back(currentRecord());
    }
    return records;
}

std::vector<JournalRecord>
JournalReader::recordsOf(const std::vector<pid_t>& pids)
{
    auto all = records();
    std::vector<JournalRecord> matching;
    for (auto& record : all)
    {
        auto pid = record.fields.find("_PID");
        if (pid != record.fields.end() &&
            std::find(pids.begin(), pids.end(), std::stoi(pid->second)) !=
                pids.end())
        {
            // Moving is fine here, as `all` is this call's own list.
            matching.push_back(std::move(record));
        }
    }
    return matching;
}

void JournalReader::waitForChange(Clock::time_point until)
{
    auto remaining = std::chrono::duration_cast<std::chrono::microseconds>(
        until - Clock::now());
    // A deadline already past returns at once. Without this check, -1 would become the largest
    // uint64_t, which sd_journal_wait takes as no timeout.
    if (remaining.count() > 0)
    {
        checkResult(sd_journal_wait(journal.get(),
                                    static_cast<uint64_t>(remaining.count())),
                    "wait for the journal");
    }
}

JournalRecord JournalReader::currentRecord()
{
    JournalRecord record;
    const void* data = nullptr;
    size_t length = 0;
    SD_JOURNAL_FOREACH_DATA(journal.get(), data, length)
    {
        std::string field(static_cast<const char*>(data), length);
        // Splits at the first '=' only: "MESSAGE=a=b" gives the value "a=b". If a field repeats,
        // emplace keeps its first value.
        auto equals = field.find('=');
        if (equals != std::string::npos)
        {
            record.fields.emplace(field.substr(0, equals),
                                  field.substr(equals + 1));
        }
    }
    uint64_t usec = 0;
    // With a null boot ID the call fails for an entry from another boot.
    checkResult(sd_journal_get_monotonic_usec(journal.get(), &usec, nullptr),
                "record time");
    record.received = std::chrono::microseconds(usec);
    return record;
}

} // namespace sim
