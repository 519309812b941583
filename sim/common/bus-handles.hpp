#pragma once

// Owners of sd-bus and sd-event objects for the simulator, its tests and
// the benchmarks (the service has its own bus layer): each releases its
// object once.

#include <systemd/sd-bus.h>
#include <systemd/sd-event.h>

#include <memory>

namespace sim
{

struct MessageUnref
{
    void operator()(sd_bus_message* message) const
    {
        sd_bus_message_unref(message);
    }
};
using MessagePtr = std::unique_ptr<sd_bus_message, MessageUnref>;

struct SlotUnref
{
    void operator()(sd_bus_slot* slot) const
    {
        sd_bus_slot_unref(slot);
    }
};
using SlotPtr = std::unique_ptr<sd_bus_slot, SlotUnref>;

// Flushed first: what was queued for the bus still leaves.
struct BusClose
{
    void operator()(sd_bus* bus) const
    {
        sd_bus_flush_close_unref(bus);
    }
};
using BusPtr = std::unique_ptr<sd_bus, BusClose>;

struct EventUnref
{
    void operator()(sd_event* event) const
    {
        sd_event_unref(event);
    }
};
using EventPtr = std::unique_ptr<sd_event, EventUnref>;

// Disabled first: a source's callback never runs once its owner is gone.
struct EventSourceUnref
{
    void operator()(sd_event_source* source) const
    {
        sd_event_source_disable_unref(source);
    }
};
using EventSourcePtr = std::unique_ptr<sd_event_source, EventSourceUnref>;

} // namespace sim
