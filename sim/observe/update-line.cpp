/*
 * Renders updates as single lines of text. updateLine() puts the time before changeText(), which
 * picks the wording by the variant's type, while journalRecordLine() lists a journal record with
 * its priority as a padded name instead of a number. Both go through journalText(), so a record's
 * message and fields read the same in either form.
 */
#include "update-line.hpp"

#include "bus-names.hpp"
#include "escape.hpp"
#include "overloaded.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <ctime>

namespace sim::observe
{

namespace
{

// Indexed by the priority number, so the order matters: 0 is "emerg", 7 is "debug".
constexpr std::array<std::string_view, 8> priorityNames = {
    "emerg", "alert", "crit", "err", "warning", "notice", "info", "debug"};
// The longest name and a blank.
constexpr std::size_t priorityColumn = 8;

std::string quotedEscaped(std::string_view text)
{
    return "\"" + escape(text) + "\"";
}

std::string changeText(const Change& change)
{
    return std::visit(
        Overloaded{
            [](const ServiceOwner& service)
            {
                // An empty owner means that the name has no owner now, so there is no unique name
                // to print.
                return service.owner.empty()
                           ? std::string("bus service gone")
                           : "bus service up " + service.owner;
            },
            [](const PropertyChange& property)
            {
                return "bus " + property.object + " " + property.property +
                       " " + valueText(property.value);
            },
            [](const InterfaceRemoved& removed) {
                return "bus " + removed.object + " removed " +
                       removed.interface;
            },
            [](const HostState& host)
            {
                return std::string("host ") + names::hostProperty + " " +
                       shortHostState(host.state);
            },
            [](const JournalEntry& entry)
            {
                return "journal " + std::to_string(entry.priority) + " " +
                       journalText(entry);
            },
            [](const GpioLevel& gpio)
            { return "gpio " + gpio.line + " " + std::to_string(gpio.level); },
            [](const Synced&) { return std::string("synced"); },
            [](const Stopped&) { return std::string("platform stopped"); },
        },
        change);
}

} // namespace

std::string clockText(Clock::time_point time)
{
    auto seconds = Clock::to_time_t(time);
    // The remainder keeps the part below a second: 5250 ms since the epoch gives 250.
    auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(
                      time.time_since_epoch())
                      .count() %
                  1000;
    // localtime_r fills the caller's struct rather than a static one shared between calls.
    std::tm local{};
    ::localtime_r(&seconds, &local);
    // "HH:MM:SS.mmm" takes 12 characters and the terminating null, which fits in 16.
    std::array<char, 16> text{};
    std::snprintf(text.data(), text.size(), "%02d:%02d:%02d.%03d",
                  local.tm_hour, local.tm_min, local.tm_sec,
                  static_cast<int>(millis));
    return text.data();
}

std::string valueText(const BusValue& value)
{
    return std::visit(
        Overloaded{
            [](bool flag) { return std::string(flag ? "true" : "false"); },
            [](std::int64_t number) { return std::to_string(number); },
            [](const std::string& text) { return quotedEscaped(text); },
        },
        value);
}

std::string priorityName(int priority)
{
    // The sign is tested before the cast, which would turn -1 into a huge index; -1 and 8 are
    // printed as numbers.
    if (priority >= 0 && static_cast<size_t>(priority) < priorityNames.size())
    {
        return std::string(priorityNames[static_cast<size_t>(priority)]);
    }
    return std::to_string(priority);
}

std::string shortHostState(std::string_view state)
{
    if (state.empty())
    {
        return "unknown";
    }
    // "a.b.Running" gives "Running"; a value without a dot is returned whole, and one ending in a
    // dot gives "".
    auto dot = state.rfind('.');
    return std::string(dot == std::string_view::npos ? state
                                                     : state.substr(dot + 1));
}

std::string journalText(const JournalEntry& entry)
{
    std::string text = quotedEscaped(entry.message);
    for (const auto& [name, value] : entry.fields)
    {
        // Unlike the message, a field's value is escaped but gets no quotes.
        text += " " + name + "=" + escape(value);
    }
    return text;
}

std::string journalRecordLine(Clock::time_point time, const JournalEntry& entry)
{
    auto priority = priorityName(entry.priority);
    // max() keeps resize() from shortening: "info" grows to 8 characters, while a longer text
    // would stay whole.
    priority.resize(std::max(priority.size(), priorityColumn), ' ');
    return clockText(time) + " " + priority + journalText(entry);
}

std::string updateLine(const Update& update)
{
    return clockText(update.time) + " " + changeText(update.change);
}

} // namespace sim::observe
