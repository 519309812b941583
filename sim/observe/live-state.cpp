/*
 * Folds a stream of updates into the picture the live view draws from. apply() visits the variant
 * inside each Update and overwrites, erases or appends in the matching member, so the result
 * depends on updates arriving in order. The lookups only read, and give nullopt for a name not
 * held at the moment.
 */
#include "live-state.hpp"

#include "overloaded.hpp"

namespace sim::observe
{

namespace
{

constexpr int debugPriority = 7;

} // namespace

LiveState::LiveState(std::size_t journalLines) : journalCapacity(journalLines)
{
}

void LiveState::keep(std::deque<JournalLine>& records, JournalLine line) const
{
    records.push_back(std::move(line));
    // Trimming after the push lets a capacity of 0 leave the deque empty; with 2, records a, b, c
    // leave b, c.
    while (records.size() > journalCapacity)
    {
        records.pop_front();
    }
}

void LiveState::apply(const Update& update)
{
    std::visit(
        Overloaded{
            [this](const ServiceOwner& service)
            {
                // A new owner publishes its objects afresh.
                if (service.owner != owner)
                {
                    // Skipped when the same owner is reported again, so its objects survive; an
                    // owner changing to "" clears them too.
                    objectMap.clear();
                }
                owner = service.owner;
            },
            [this](const PropertyChange& change) {
                objectMap[change.object][change.interface][change.property] =
                    change.value;
            },
            [this](const InterfaceRemoved& removed)
            {
                // find() rather than operator[], which would insert an empty object for an unknown
                // name.
                auto object = objectMap.find(removed.object);
                if (object == objectMap.end())
                {
                    return;
                }
                object->second.erase(removed.interface);
                if (object->second.empty())
                {
                    objectMap.erase(object);
                }
            },
            [this](const HostState& state) { host = state.state; },
            [this, &update](const JournalEntry& entry)
            {
                keep(allRecords, JournalLine{update.time, entry});
                // Lower numbers are more urgent: 6 goes into both deques, 7 into allRecords alone.
                if (entry.priority < debugPriority)
                {
                    keep(infoRecords, JournalLine{update.time, entry});
                }
            },
            [this](const GpioLevel& gpio)
            { gpioLevels[gpio.line] = gpio.level; },
            [this](const Synced&) { isSynced = true; },
            [this](const Stopped&) { isStopped = true; },
        },
        update.change);
}

std::optional<BusValue> LiveState::property(std::string_view object,
                                            std::string_view name) const
{
    auto found = objectMap.find(object);
    if (found == objectMap.end())
    {
        return std::nullopt;
    }
    // Interfaces come in name order, so the first by name wins if two have the property.
    for (const auto& [interface, properties] : found->second)
    {
        auto value = properties.find(name);
        if (value != properties.end())
        {
            return value->second;
        }
    }
    return std::nullopt;
}

std::optional<int> LiveState::gpioLevel(std::string_view line) const
{
    auto found = gpioLevels.find(line);
    if (found == gpioLevels.end())
    {
        return std::nullopt;
    }
    return found->second;
}

} // namespace sim::observe
