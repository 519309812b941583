/*
 * Reads a journal directory and passes on the records of the service's processes. The constructor
 * goes through the existing records from the oldest on and then has the event loop watch the
 * journal; onChange() continues from the same read position. nextServiceRecord() moves that
 * position to the next matching record, and currentRecord() converts the record found there, so it
 * may be called only after the former returned true.
 */
#include "journal-observer.hpp"

#include "system-error.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <deque>
#include <string_view>
#include <system_error>

namespace sim::observe
{

namespace
{

// Fields every record of the service has, which tell nothing about it.
constexpr std::array<std::string_view, 5> routinePrefixes = {
    "CODE_", "SYSLOG_", "TRANSACTION_ID=", "MESSAGE=", "PRIORITY="};

// The whole text must be a number in range: "7" gives 7, while "7x", an empty text or an overflow
// gives the fallback.
template <typename Number>
Number parseNumber(std::string_view text, Number fallback)
{
    Number value{};
    auto [end, error] =
        std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size() ? value
                                                                    : fallback;
}

bool isRoutine(std::string_view field)
{
    // The journal itself adds the fields with a leading underscore, such as _PID.
    if (field.starts_with('_'))
    {
        return true;
    }
    // A prefix that ends in "=" matches just one name: "MESSAGE=" leaves MESSAGE_ID in, while
    // "CODE_" covers CODE_FILE and CODE_LINE.
    for (auto prefix : routinePrefixes)
    {
        if (field.starts_with(prefix))
        {
            return true;
        }
    }
    return false;
}

} // namespace

JournalObserver::JournalObserver(EventLoop& eventLoop,
                                 const std::string& directory,
                                 ServiceRuns& serviceRuns,
                                 JournalHistory history, Sink updates) :
    loop(eventLoop),
    runs(serviceRuns), sink(std::move(updates))
{
    sd_journal* opened = nullptr;
    checkResult(sd_journal_open_directory(&opened, directory.c_str(), 0),
                "open the journal");
    journal.reset(opened);
    // Watches before the first read, so that nothing written after it goes
    // unnoticed.
    journalFd = sd_journal_get_fd(opened);
    checkResult(journalFd, "watch the journal");
    checkResult(sd_journal_seek_head(opened), "seek the journal");
    std::deque<Update> latest;
    while (nextServiceRecord())
    {
        if (!history)
        {
            sink(currentRecord());
            continue;
        }
        latest.push_back(currentRecord());
        // With a history of 2, records a, b and c leave b and c; with 0 each record is dropped at
        // once.
        if (latest.size() > *history)
        {
            latest.pop_front();
        }
    }
    for (auto& update : latest)
    {
        sink(std::move(update));
    }
    // Comes last, because the destructor, which unwatches, does not run if the constructor throws.
    loop.watch(journalFd, static_cast<short>(sd_journal_get_events(opened)),
               [this](short) { onChange(); });
}

JournalObserver::~JournalObserver()
{
    loop.unwatch(journalFd);
}

void JournalObserver::onChange()
{
    // Has to be called on each wake-up, as it also clears the descriptor's readiness.
    if (sd_journal_process(journal.get()) == SD_JOURNAL_NOP)
    {
        return;
    }
    while (nextServiceRecord())
    {
        sink(currentRecord());
    }
}

bool JournalObserver::nextServiceRecord()
{
    // The end of the journal and an error both end the search; a later call goes on from there.
    while (sd_journal_next(journal.get()) > 0)
    {
        const void* data = nullptr;
        size_t length = 0;
        if (sd_journal_get_data(journal.get(), "_PID", &data, &length) < 0)
        {
            continue;
        }
        std::string_view field(static_cast<const char*>(data), length);
        // The data has the form "_PID=1234", name included.
        field.remove_prefix(field.find('=') + 1);
        if (runs.isService(parseNumber<pid_t>(field, 0)))
        {
            return true;
        }
    }
    return false;
}

Update JournalObserver::currentRecord()
{
    JournalEntry entry;
    const void* data = nullptr;
    size_t length = 0;
    SD_JOURNAL_FOREACH_DATA(journal.get(), data, length)
    {
        std::string_view field(static_cast<const char*>(data), length);
        // Split at the first "=", so a value may contain more of them: "A=b=c" gives "b=c".
        auto equals = field.find('=');
        if (equals == std::string_view::npos)
        {
            continue;
        }
        auto name = field.substr(0, equals);
        auto value = field.substr(equals + 1);
        if (name == "PRIORITY")
        {
            entry.priority = parseNumber(value, entry.priority);
        }
        else if (name == "MESSAGE")
        {
            entry.message = value;
        }
        if (!isRoutine(field))
        {
            entry.fields.emplace_back(name, value);
        }
    }
    // The journal keeps no order of a record's fields.
    std::sort(entry.fields.begin(), entry.fields.end());
    uint64_t usec = 0;
    // Stands in if the record's own time cannot be read.
    Clock::time_point time = Clock::now();
    if (sd_journal_get_realtime_usec(journal.get(), &usec) >= 0)
    {
        time = Clock::time_point(std::chrono::microseconds(usec));
    }
    return Update{time, std::move(entry)};
}

} // namespace sim::observe
