/*
 * Times a server's arrival on the bus with two signal matches whose handlers stamp the moment they
 * run. The owner handler has to fire first: it stores the unique name that the InterfacesAdded
 * handler compares senders with, so an announcement handled earlier is dropped. wait() pumps the
 * bus until no stamp is missing, and since() then turns the stamps into milliseconds from the
 * exec.
 */
#include "startup-watch.hpp"

#include <algorithm>
#include <stdexcept>
#include <system_error>

namespace bench
{

StartupWatch::StartupWatch(sim::BusClient& bus, std::string name,
                           const std::vector<std::string>& paths) :
    bus(bus),
    name(std::move(name))
{
    // An empty entry marks a path still awaited. A path given twice collapses into one entry, and
    // announcements of paths not in this map are ignored.
    for (const auto& path : paths)
    {
        announcedAt.emplace(path, std::nullopt);
    }
    // Built from the member, because the parameter `name` has already been moved from.
    const std::string ownerRule =
        "type='signal',sender='org.freedesktop.DBus',"
        "path='/org/freedesktop/DBus',interface='org.freedesktop.DBus',"
        "member='NameOwnerChanged',arg0='" +
        this->name + "'";
    const std::string addedRule =
        "type='signal',interface='org.freedesktop.DBus.ObjectManager',"
        "member='InterfacesAdded'";
    for (const auto& [rule, handler] :
         {std::pair{ownerRule, &StartupWatch::onOwnerChanged},
          std::pair{addedRule, &StartupWatch::onInterfacesAdded}})
    {
        sd_bus_slot* slot = nullptr;
        // The handlers are static and get this object's address as userdata, so it must stay where
        // it is while the matches live.
        int r = sd_bus_add_match(bus.get(), &slot, rule.c_str(), handler, this);
        if (r < 0)
        {
            throw std::system_error(-r, std::generic_category(),
                                    "add match " + rule);
        }
        // sd-bus drops a match with the last reference to its slot, so the slots are kept.
        matches.emplace_back(slot);
    }
}

void StartupWatch::wait(Clock::time_point deadline)
{
    pumpUntil(
        bus, [this] { return complete(); }, deadline,
        ("start-up of " + name).c_str());
}

bool StartupWatch::complete() const
{
    // With no paths to await, all_of is true and owning the name is enough.
    return ownedAt.has_value() &&
           std::all_of(announcedAt.begin(), announcedAt.end(),
                       [](const auto& entry) { return entry.second; });
}

StartTimes StartupWatch::since(Clock::time_point exec) const
{
    if (!ownedAt)
    {
        throw std::logic_error("start-up times asked before the name");
    }
    StartTimes times;
    times.nameOwnedMs = millisecondsBetween(exec, *ownedAt);
    for (const auto& [path, at] : announcedAt)
    {
        if (!at)
        {
            throw std::logic_error("start-up times asked before " + path);
        }
        times.announcedMs[path] = millisecondsBetween(exec, *at);
    }
    return times;
}

int StartupWatch::onOwnerChanged(sd_bus_message* signal, void* userdata,
                                 sd_bus_error* /*unused*/)
{
    auto arrived = Clock::now();
    auto* self = static_cast<StartupWatch*>(userdata);
    const char* changed = nullptr;
    const char* previous = nullptr;
    const char* next = nullptr;
    // An empty new owner means that the name was given up. Later owners are ignored too, so the
    // stamp and the sender filter stay with the first one.
    if (sd_bus_message_read(signal, "sss", &changed, &previous, &next) < 0 ||
        *next == '\0' || self->ownedAt)
    {
        return 0;
    }
    self->ownedAt = arrived;
    self->owner = next;
    return 0;
}

int StartupWatch::onInterfacesAdded(sd_bus_message* signal, void* userdata,
                                    sd_bus_error* /*unused*/)
{
    auto arrived = Clock::now();
    auto* self = static_cast<StartupWatch*>(userdata);
    const char* sender = sd_bus_message_get_sender(signal);
    const char* path = nullptr;
    // Only the new owner's announcements count, whoever else serves the
    // same paths.
    if (self->owner.empty() || sender == nullptr || self->owner != sender ||
        sd_bus_message_read(signal, "o", &path) < 0)
    {
        return 0;
    }
    auto found = self->announcedAt.find(path);
    // Only the first announcement of a path is stamped; a repeat leaves its time alone.
    if (found != self->announcedAt.end() && !found->second)
    {
        found->second = arrived;
    }
    return 0;
}

} // namespace bench
