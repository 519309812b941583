#pragma once

// Entries of an sd-bus object table, built at run time from the names of
// registered properties.

#include <systemd/sd-bus.h>

#include <cstring>

namespace dbus::vtable_entry
{

// sd-bus expects unused parts of the entries' unions to be zero.
inline sd_bus_vtable blank(uint8_t type, uint64_t flags)
{
    sd_bus_vtable entry;
    std::memset(&entry, 0, sizeof(entry));
    entry.type = type;
    entry.flags = flags;
    return entry;
}

inline sd_bus_vtable start()
{
    sd_bus_vtable entry = blank(_SD_BUS_VTABLE_START, 0);
    entry.x.start.element_size = sizeof(sd_bus_vtable);
    entry.x.start.features = _SD_BUS_VTABLE_PARAM_NAMES;
    entry.x.start.vtable_format_reference = &sd_bus_object_vtable_format;
    return entry;
}

// A property whose changes are signalled; read-only without `set`.
inline sd_bus_vtable property(const char* member, const char* signature,
                              sd_bus_property_get_t get,
                              sd_bus_property_set_t set)
{
    sd_bus_vtable entry =
        blank(set != nullptr ? _SD_BUS_VTABLE_WRITABLE_PROPERTY
                             : _SD_BUS_VTABLE_PROPERTY,
              SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE);
    entry.x.property.member = member;
    entry.x.property.signature = signature;
    entry.x.property.get = get;
    entry.x.property.set = set;
    return entry;
}

inline sd_bus_vtable end()
{
    return blank(_SD_BUS_VTABLE_END, 0);
}

} // namespace dbus::vtable_entry
