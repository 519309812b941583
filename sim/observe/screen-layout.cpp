/*
 * Turns a LiveState into the text lines of one screen, keeping nothing between calls.
 * screenLines() builds the part above the journal and the footer below it, gives the journal the
 * rows left over, and finally cuts everything to the screen size. The helpers each format one
 * section behind a name column of fixed width, so that the values of all sections line up.
 */
#include "screen-layout.hpp"

#include "bus-names.hpp"
#include "observed-lines.hpp"
#include "update-line.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <iomanip>
#include <sstream>

namespace sim::observe
{

namespace
{

constexpr std::array<std::string_view, 4> platformProperties = {
    "ESpiPlatformReset", "CoreBiosDone", "PostComplete", "dimmI3cSwitch"};
constexpr std::string_view handshakeProperty = "BiosUpdateHandshakeStatus";
constexpr std::size_t mailboxColumns = 8;
constexpr std::size_t mailboxRows = 8;
constexpr std::size_t minimumJournalRows = 3;
constexpr std::string_view quitHint = "Ctrl-C: quit";
// Where the values of a section start, after its name.
constexpr int labelWidth = 10;

std::string label(std::string_view name)
{
    // setw pads but never cuts: "handshake", nine characters, gets one blank, and a name of ten or
    // more would run into its value.
    std::ostringstream text;
    text << std::left << std::setw(labelWidth) << name;
    return text.str();
}

std::string shown(const std::optional<BusValue>& value)
{
    return value ? valueText(*value) : "-";
}

// Two name-value pairs a row, names padded to line the values up.
std::vector<std::string>
pairRows(std::string_view section,
         const std::vector<std::pair<std::string, std::string>>& pairs)
{
    // Widths are taken over all pairs before any row is built, so the second pair starts at the
    // same column in every row.
    std::size_t nameWidth = 0;
    std::size_t valueWidth = 0;
    for (const auto& [name, value] : pairs)
    {
        nameWidth = std::max(nameWidth, name.size());
        valueWidth = std::max(valueWidth, value.size());
    }
    std::vector<std::string> rows;
    // Four pairs make two rows; an odd count leaves one pair in the last row, and no pairs make no
    // row. Only the first row carries the section's name.
    for (std::size_t i = 0; i < pairs.size(); i += 2)
    {
        std::ostringstream row;
        row << label(i == 0 ? section : "") << std::left;
        for (std::size_t j = i; j < std::min(i + 2, pairs.size()); ++j)
        {
            // The widths leave at least one blank after a name and three after a value.
            row << std::setw(static_cast<int>(nameWidth + 1)) << pairs[j].first
                << std::setw(static_cast<int>(valueWidth + 3))
                << pairs[j].second;
        }
        auto text = row.str();
        // Drops the padding behind the last value. For a row of blanks only, npos + 1 wraps to 0
        // and the whole text is erased.
        text.erase(text.find_last_not_of(' ') + 1);
        rows.push_back(std::move(text));
    }
    return rows;
}

// The register numbers of the mailbox objects, with their values, in order.
std::vector<std::pair<unsigned, std::string>>
mailboxValues(const LiveState& state)
{
    std::vector<std::pair<unsigned, std::string>> values;
    for (const auto& [object, interfaces] : state.objects())
    {
        if (!object.starts_with(names::mailboxPrefix))
        {
            continue;
        }
        auto number =
            std::string_view(object).substr(names::mailboxPrefix.size());
        unsigned reg = 0;
        auto [end, error] =
            std::from_chars(number.data(), number.data() + number.size(), reg);
        // The digits must fill the rest of the name: "3" gives register 3, while "3x", an empty
        // rest or a number too large for unsigned is skipped.
        if (error == std::errc() && end == number.data() + number.size())
        {
            values.emplace_back(reg, shown(state.property(object, "Value")));
        }
    }
    // The map orders names as text, which puts 10 before 2; sorting the pairs restores numeric
    // order.
    std::sort(values.begin(), values.end());
    return values;
}

std::vector<std::string> mailboxGrid(const LiveState& state)
{
    auto values = mailboxValues(state);
    if (values.empty())
    {
        return {label("mailbox") + "no registers published"};
    }
    std::vector<std::string> rows;
    // At most 64 registers are shown, the lowest ones since the values are sorted.
    std::size_t shownCount =
        std::min(values.size(), mailboxColumns * mailboxRows);
    for (std::size_t i = 0; i < shownCount; i += mailboxColumns)
    {
        // Cells follow the sorted list, not the register numbers, so gaps close up: registers 0, 1
        // and 5 give one row marked 0-5 with three values.
        std::size_t end = std::min(i + mailboxColumns, shownCount);
        std::ostringstream row;
        row << label(i == 0 ? "mailbox" : "") << std::right << std::setw(5)
            << (std::to_string(values[i].first) + "-" +
                std::to_string(values[end - 1].first))
            << " ";
        for (std::size_t j = i; j < end; ++j)
        {
            // A value of up to three characters keeps a blank before it.
            row << std::setw(4) << values[j].second;
        }
        rows.push_back(row.str());
    }
    if (values.size() > shownCount)
    {
        // With 70 registers the grid stops after 64 and this row counts the other 6.
        rows.push_back(label("") + "... " +
                       std::to_string(values.size() - shownCount) +
                       " more (velkorn-simctl mbox dump)");
    }
    return rows;
}

std::string journalRow(const JournalLine& line)
{
    return "  " + journalRecordLine(line.time, line.entry);
}

void append(std::vector<std::string>& lines, std::vector<std::string> more)
{
    // Moves out of the function's own copy, so a vector passed by name, such as the footer, stays
    // intact for the caller.
    lines.insert(lines.end(), std::make_move_iterator(more.begin()),
                 std::make_move_iterator(more.end()));
}

bool withDebug(const ViewSettings& settings)
{
    return settings.journal == JournalRecords::withDebug;
}

// What the keys do, as the last line says it.
std::string keyHint(const ViewSettings& settings)
{
    if (!settings.keys)
    {
        return std::string(quitHint);
    }
    // Names what the key will do next, so it says "hide" while debug records are shown.
    return std::string(1, debugKey) + ": " +
           (withDebug(settings) ? "hide" : "show") + " debug records   " +
           std::string(quitHint);
}

} // namespace

std::vector<std::string> screenLines(const LiveState& state,
                                     const PlatformPlaces& places,
                                     const ViewSettings& settings,
                                     ScreenSize size)
{
    // stopped() is tested first, so a platform that went away before Synced is shown as stopped,
    // not as loading.
    std::vector<std::string> top = {
        "velkorn live view" + std::string(state.stopped()
                                              ? " (the platform stopped)"
                                          : state.synced() ? ""
                                                           : " (loading)"),
        label("dir") + places.stateDir,
        label("simctl") + places.controlTool + " --dir " + places.stateDir,
        label("bus") + places.busAddress,
        label("service") + names::service +
            (state.serviceOwner().empty() ? " not on the bus"
                                          : " on " + state.serviceOwner()),
        label("host") + shortHostState(state.hostState()),
        "",
    };
    std::vector<std::pair<std::string, std::string>> platform;
    platform.reserve(platformProperties.size());
    for (auto name : platformProperties)
    {
        platform.emplace_back(
            name, shown(state.property(names::platformState, name)));
    }
    append(top, pairRows("platform", platform));
    append(top,
           pairRows("handshake", {{std::string(handshakeProperty),
                                   shown(state.property(names::handshake,
                                                        handshakeProperty))}}));
    append(top, mailboxGrid(state));
    std::vector<std::pair<std::string, std::string>> gpio;
    gpio.reserve(observedLines.size());
    for (auto line : observedLines)
    {
        auto level = state.gpioLevel(line);
        gpio.emplace_back(line, level ? std::to_string(*level) : "-");
    }
    append(top, pairRows("gpio", gpio));
    top.emplace_back("");
    top.push_back(label("journal") + "latest records of the service, " +
                  (withDebug(settings) ? "debug too" : "info and above"));

    // The address is the bus line above; 80 columns show every line whole.
    std::vector<std::string> bottom = {
        "",
        "From another terminal, with DBUS_SYSTEM_BUS_ADDRESS=<bus above>:",
        std::string("  busctl set-property ") + names::service + " \\",
        std::string("    ") + names::objectRoot + "/" +
            std::string(names::mailboxPrefix) + "3 \\",
        std::string("    ") + names::mailboxInterface + " Value y 42",
        keyHint(settings),
    };

    // Evaluated anew at each call, because the footer may be replaced in between. The sizes are
    // unsigned, so the comparison must come first or the subtraction would wrap on a short screen.
    auto journalRowsLeft = [&]
    {
        std::size_t fixedRows = top.size() + bottom.size();
        return size.height > fixedRows ? size.height - fixedRows : 0;
    };
    // A short screen keeps a few records rather than the hint.
    if (journalRowsLeft() < minimumJournalRows)
    {
        // On 24 rows with one mailbox row, the top takes 15 lines and the footer 6, leaving
        // exactly 3, so the hint stays. A second mailbox row would leave 2; cutting the footer to
        // one line then gives the journal 7.
        bottom = {keyHint(settings)};
    }
    std::size_t journalRows = journalRowsLeft();
    const auto& journal = state.journal(settings.journal);
    // With 10 records and 3 rows this starts at index 7, so the latest records are the ones shown.
    std::size_t first =
        journal.size() > journalRows ? journal.size() - journalRows : 0;

    std::vector<std::string> lines = std::move(top);
    for (std::size_t i = first; i < journal.size(); ++i)
    {
        lines.push_back(journalRow(journal[i]));
    }
    append(lines, bottom);
    // Applies when the fixed lines alone exceed the height; the cut starts from the footer
    // upwards.
    if (lines.size() > size.height)
    {
        lines.resize(size.height);
    }
    for (auto& line : lines)
    {
        if (line.size() > size.width)
        {
            line.resize(size.width);
        }
    }
    return lines;
}

} // namespace sim::observe
