/*
 * Follows one unit's journal and hands out the exec stamps found in it, one per call. The
 * constructor sets the filter and the starting position; each next() goes on from the entry where
 * the last one stopped, so no stamp is returned twice.
 */
#include "unit-stamps.hpp"

#include "stamp-line.hpp"

#include <systemd/sd-journal.h>

#include <stdexcept>
#include <string_view>
#include <system_error>

namespace bench
{
namespace
{

// sd-journal reports failure as a negative errno, hence the sign change.
void check(int r, const char* what)
{
    if (r < 0)
    {
        throw std::system_error(-r, std::generic_category(), what);
    }
}

} // namespace

UnitStamps::UnitStamps(const std::string& unit)
{
    sd_journal* raw = nullptr;
    check(sd_journal_open(&raw, SD_JOURNAL_LOCAL_ONLY), "sd_journal_open");
    journal.reset(raw);
    const std::string match = "_SYSTEMD_UNIT=" + unit;
    check(sd_journal_add_match(raw, match.c_str(), 0), "sd_journal_add_match");
    // After the last entry: next() then moves onto the first new one.
    check(sd_journal_seek_tail(raw), "sd_journal_seek_tail");
    check(sd_journal_previous(raw), "sd_journal_previous");
}

Clock::time_point UnitStamps::next(Clock::time_point deadline)
{
    for (;;)
    {
        int r = sd_journal_next(journal.get());
        check(r, "sd_journal_next");
        if (r > 0)
        {
            const void* data = nullptr;
            size_t length = 0;
            if (sd_journal_get_data(journal.get(), "MESSAGE", &data, &length) >=
                0)
            {
                std::string_view field(static_cast<const char*>(data), length);
                // The data comes with its field name, as "MESSAGE=text": '=' is at index 7, so 8
                // characters go.
                field.remove_prefix(field.find('=') + 1);
                if (auto stamp = parseStampLine(field))
                {
                    return *stamp;
                }
            }
            // Entries already written are read before the deadline is looked at, so a waiting
            // stamp is returned even when time is up.
            continue;
        }
        auto left = std::chrono::duration_cast<std::chrono::microseconds>(
            deadline - Clock::now());
        // Also keeps a negative remainder from becoming a huge unsigned timeout below.
        if (left.count() <= 0)
        {
            throw std::runtime_error("no exec stamp in the journal");
        }
        // A wake-up may bring no matching entry, or be the timeout; the loop reads again and
        // decides.
        check(
            sd_journal_wait(journal.get(), static_cast<uint64_t>(left.count())),
            "sd_journal_wait");
    }
}

} // namespace bench
