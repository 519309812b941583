/*
 * Follows the journal in a directory and prints the records whose process id the given predicate
 * accepts. The constructor prints what is already there, and later the event loop calls onChange
 * to read what was added. The journal's read position links the methods: printNewRecords moves it
 * and printCurrentRecord prints the record it stands on.
 */
#include "journal-follower.hpp"

#include "escape.hpp"

#include <array>
#include <charconv>
#include <string_view>
#include <system_error>

namespace sim
{

namespace
{

constexpr std::array<std::string_view, 8> priorityNames = {
    "emerg", "alert", "crit", "err", "warning", "notice", "info", "debug"};

// sd-journal reports failure as a negative errno, hence the sign change.
void check(int r, const char* what)
{
    if (r < 0)
    {
        throw std::system_error(-r, std::generic_category(), what);
    }
}

// The value of FIELD=value data, or empty if it is another field.
std::string_view valueOf(std::string_view data, std::string_view field)
{
    // The strict size test keeps the index of '=' in range. "_PID=12" gives "12"; "_PIDX=1" fails
    // at the '='.
    if (data.size() > field.size() && data.starts_with(field) &&
        data[field.size()] == '=')
    {
        return data.substr(field.size() + 1);
    }
    return {};
}

} // namespace

JournalFollower::JournalFollower(EventLoop& eventLoop,
                                 const std::string& directory,
                                 std::function<bool(pid_t)> selects,
                                 std::ostream& output) :
    loop(eventLoop),
    wanted(std::move(selects)), out(output)
{
    sd_journal* opened = nullptr;
    check(sd_journal_open_directory(&opened, directory.c_str(), 0),
          "open the journal");
    journal.reset(opened);
    // Fetched before the first read, so records added during that read still wake the loop.
    journalFd = sd_journal_get_fd(opened);
    check(journalFd, "watch the journal");
    check(sd_journal_seek_head(opened), "seek the journal");
    loop.watch(journalFd, static_cast<short>(sd_journal_get_events(opened)),
               [this](short) { onChange(); });
    printNewRecords();
}

JournalFollower::~JournalFollower()
{
    // The watch's callback captured this, so it must be gone before the object is.
    loop.unwatch(journalFd);
}

void JournalFollower::onChange()
{
    // Must run on each wake-up, as it also clears the descriptor's readiness. Any result but
    // SD_JOURNAL_NOP leads to a read.
    if (sd_journal_process(journal.get()) != SD_JOURNAL_NOP)
    {
        printNewRecords();
    }
}

void JournalFollower::printNewRecords()
{
    while (sd_journal_next(journal.get()) > 0)
    {
        const void* data = nullptr;
        size_t length = 0;
        if (sd_journal_get_data(journal.get(), "_PID", &data, &length) < 0)
        {
            // A record without a _PID cannot be matched to a process and is skipped.
            continue;
        }
        auto pidText =
            valueOf({static_cast<const char*>(data), length}, "_PID");
        pid_t pid = 0;
        std::from_chars(pidText.data(), pidText.data() + pidText.size(), pid);
        if (wanted(pid))
        {
            printCurrentRecord();
        }
    }
    out.flush();
}

void JournalFollower::printCurrentRecord()
{
    std::string_view priority = "info";
    std::string message;
    std::string extras;
    const void* data = nullptr;
    size_t length = 0;
    SD_JOURNAL_FOREACH_DATA(journal.get(), data, length)
    {
        std::string_view field(static_cast<const char*>(data), length);
        if (auto value = valueOf(field, "PRIORITY"); !value.empty())
        {
            // The value 4 prints "warning"; 9, or text that is no number, prints "info".
            unsigned level = 6;
            std::from_chars(value.data(), value.data() + value.size(), level);
            priority = priorityNames[level < priorityNames.size() ? level : 6];
        }
        else if (field.starts_with("MESSAGE="))
        {
            message = escape(valueOf(field, "MESSAGE"));
        }
        else if (!field.starts_with('_'))
        {
            // Fields with a leading underscore are added by journald itself and left out; the
            // sender's other fields follow the message.
            extras += "  ";
            extras += escape(field);
        }
    }
    out << "journal [" << priority << "] " << message << extras << '\n';
}

} // namespace sim
