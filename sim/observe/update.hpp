#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

// What an observer of a running platform reports, one typed update at a
// time, in the order it learns of them.
namespace sim::observe
{

using Clock = std::chrono::system_clock;

// A bus property's value: booleans and integers keep their type; strings,
// and anything else as its D-Bus signature in angle brackets, are text.
using BusValue = std::variant<bool, std::int64_t, std::string>;

// The service's bus name has a new owner (its unique name), or none ("").
struct ServiceOwner
{
    std::string owner;
};

// A property of one of the service's objects, named by its path below the
// object manager (platform_state, mailbox/3, bios_update_handshake).
struct PropertyChange
{
    std::string object;
    std::string interface;
    std::string property;
    BusValue value;
};

// An interface of one of the service's objects went away.
struct InterfaceRemoved
{
    std::string object;
    std::string interface;
};

// The host's CurrentHostState as the service sees it (the full value), or
// "" when nobody answers for the host.
struct HostState
{
    std::string state;
};

// One journal record of the service: its priority (0 emerg .. 7 debug),
// MESSAGE and the fields its sender added, FIELD and value, by name.
struct JournalEntry
{
    int priority = 6;
    std::string message;
    std::vector<std::pair<std::string, std::string>> fields;
};

// A GPIO line's level (0 or 1).
struct GpioLevel
{
    std::string line;
    int level = 0;
};

// Everything that was there when observation began has been reported.
struct Synced
{
};

// The platform went away (its bus closed): no update follows.
struct Stopped
{
};

using Change =
    std::variant<ServiceOwner, PropertyChange, InterfaceRemoved, HostState,
                 JournalEntry, GpioLevel, Synced, Stopped>;

struct Update
{
    // When it happened: a journal record's own time, otherwise when the
    // observer learnt of it.
    Clock::time_point time;
    Change change;
};

} // namespace sim::observe
