#pragma once

// Owners of sd-bus and sd-event objects, and the guard of sd-bus
// callbacks, for the simulator, its tests and the benchmarks (the service
// has its own bus layer). Each owner releases its object once.

#include <systemd/sd-bus.h>
#include <systemd/sd-event.h>

#include <exception>
#include <memory>
#include <utility>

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

// Runs the body of an sd-bus callback and returns its result. No exception
// may unwind into sd-bus's C frames: they have no clean-up for one, and the
// connection is left in mid-dispatch, every later sd_bus_process failing
// with EBUSY. A body that throws fails the callback the sd-bus way instead:
// `error` set to the exception's text, and its negative errno returned.
// sd-bus answers a method call with that error, and only logs it (at debug
// level) for a signal or a reply.
template <typename Body> int guarded(sd_bus_error* error, Body&& body) noexcept
{
    try
    {
        return std::forward<Body>(body)();
    }
    catch (const std::exception& e)
    {
        return sd_bus_error_set(error, SD_BUS_ERROR_FAILED, e.what());
    }
    catch (...)
    {
        return sd_bus_error_set(error, SD_BUS_ERROR_FAILED,
                                "an exception of unknown type");
    }
}

} // namespace sim
