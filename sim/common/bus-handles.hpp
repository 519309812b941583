#pragma once

// Owners of sd-bus, sd-event and sd-journal objects, and the guard of
// sd-bus callbacks, for the simulator, its tests and the benchmarks (the
// service has its own bus layer). Each owner releases its object once.

#include <systemd/sd-bus.h>
#include <systemd/sd-event.h>
#include <systemd/sd-journal.h>

#include <exception>
#include <memory>
#include <utility>

namespace sim
{

// Calls `release` on the object it owns, whatever that returns.
template <auto release> struct Release
{
    template <typename Object> void operator()(Object* object) const
    {
        release(object);
    }
};

using MessagePtr =
    std::unique_ptr<sd_bus_message, Release<&sd_bus_message_unref>>;
using SlotPtr = std::unique_ptr<sd_bus_slot, Release<&sd_bus_slot_unref>>;
// Flushed first: what was queued for the bus still leaves.
using BusPtr = std::unique_ptr<sd_bus, Release<&sd_bus_flush_close_unref>>;
using EventPtr = std::unique_ptr<sd_event, Release<&sd_event_unref>>;
// Disabled first: a source's callback never runs once its owner is gone.
using EventSourcePtr =
    std::unique_ptr<sd_event_source, Release<&sd_event_source_disable_unref>>;
// An open journal (the harness's reader, the observer).
using JournalPtr = std::unique_ptr<sd_journal, Release<&sd_journal_close>>;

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
