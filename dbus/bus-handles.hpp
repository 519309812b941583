#pragma once

// Owning handles of sd-bus objects: each releases its reference once, when
// it goes out of scope, on every path.

#include <systemd/sd-bus.h>

#include <memory>

namespace dbus
{

struct BusClose
{
    // Sends what is still queued before the connection goes.
    void operator()(sd_bus* bus) const
    {
        sd_bus_flush_close_unref(bus);
    }
};
using BusHandle = std::unique_ptr<sd_bus, BusClose>;

struct SlotUnref
{
    void operator()(sd_bus_slot* slot) const
    {
        sd_bus_slot_unref(slot);
    }
};
using SlotHandle = std::unique_ptr<sd_bus_slot, SlotUnref>;

struct MessageUnref
{
    void operator()(sd_bus_message* message) const
    {
        sd_bus_message_unref(message);
    }
};
using MessageHandle = std::unique_ptr<sd_bus_message, MessageUnref>;

struct CredsUnref
{
    void operator()(sd_bus_creds* creds) const
    {
        sd_bus_creds_unref(creds);
    }
};
using CredsHandle = std::unique_ptr<sd_bus_creds, CredsUnref>;

} // namespace dbus
