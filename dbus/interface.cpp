/*
 * Publishes a set of typed properties as one sd-bus object interface and answers the bus's reads
 * and writes of them. Properties collect in a list first; initialize() turns that list into a
 * vtable and registers it with this object as userdata, which is how the static callbacks get back
 * to the instance. From then on `slot` marks the published state: it closes the list to additions
 * and lets signals out. Code that queues signals ends by kicking the connection's loop.
 */
#include "interface.hpp"

#include "property-calls.hpp"
#include "vtable-entries.hpp"

#include <system_error>

namespace dbus
{

Interface::Interface(std::shared_ptr<Connection> conn, std::string path,
                     std::string name) :
    conn(std::move(conn)),
    path(std::move(path)), name(std::move(name))
{
}

Interface::~Interface()
{
    // Null when initialize() was never called or threw, so nothing was announced that would need
    // withdrawing.
    if (slot == nullptr)
    {
        return;
    }
    // Without an object manager above the path there is no one to tell;
    // the interface still disappears.
    sd_bus_emit_interfaces_removed(conn->get(), path.c_str(), name.c_str(),
                                   nullptr);
    slot.reset();
    conn->kick();
}

bool Interface::addProperty(std::unique_ptr<Property> property)
{
    // The vtable is built once from this list, so a later addition would never reach the bus.
    // Names must be unique because find() returns the first match.
    if (is_initialized() || find(property->name) != nullptr)
    {
        return false;
    }
    properties.push_back(std::move(property));
    return true;
}

Property* Interface::find(std::string_view wanted) const
{
    for (const auto& property : properties)
    {
        if (property->name == wanted)
        {
            return property.get();
        }
    }
    return nullptr;
}

bool Interface::initialize(bool skipPropertiesChanged)
{
    if (is_initialized())
    {
        return false;
    }
    // An earlier attempt that threw may have left entries behind.
    vtable.clear();
    // Two extra for the start and end markers: three properties make five entries.
    vtable.reserve(properties.size() + 2);
    vtable.push_back(vtable_entry::start());
    for (const auto& property : properties)
    {
        vtable.push_back(vtable_entry::property(
            property->name.c_str(), property->signature.c_str(), onGet,
            property->writable ? onSet : nullptr));
    }
    vtable.push_back(vtable_entry::end());

    sd_bus_slot* added = nullptr;
    int r = sd_bus_add_object_vtable(conn->get(), &added, path.c_str(),
                                     name.c_str(), vtable.data(), this);
    // Throwing here leaves `slot` null, so the interface still counts as unpublished and
    // initialize() may be called again.
    if (r < 0)
    {
        throw std::system_error(-r, std::generic_category(),
                                "Failed to publish " + name + " at " + path);
    }
    // Must come before the signals below, since signal_property() refuses while `slot` is null.
    slot.reset(added);
    // -ESRCH: no object manager covers the path, so nobody is told.
    sd_bus_emit_interfaces_added(conn->get(), path.c_str(), name.c_str(),
                                 nullptr);
    if (!skipPropertiesChanged)
    {
        for (const auto& property : properties)
        {
            signal_property(property->name);
        }
    }
    conn->kick();
    return true;
}

bool Interface::signal_property(const std::string& property)
{
    if (!is_initialized() || find(property) == nullptr)
    {
        return false;
    }
    int r = sd_bus_emit_properties_changed(
        conn->get(), path.c_str(), name.c_str(), property.c_str(), nullptr);
    conn->kick();
    return r >= 0;
}

int Interface::onGet(sd_bus* bus, const char* /*path*/,
                     const char* /*interface*/, const char* property,
                     sd_bus_message* reply, void* userdata, sd_bus_error* error)
{
    // `userdata` is the `this` that initialize() registered.
    Property* target = static_cast<Interface*>(userdata)->find(property);
    if (target == nullptr)
    {
        return sd_bus_error_set(error, SD_BUS_ERROR_UNKNOWN_PROPERTY, nullptr);
    }
    return answerGet(bus, error, [&] { return target->get(reply); });
}

int Interface::onSet(sd_bus* bus, const char* /*path*/, const char* interface,
                     const char* property, sd_bus_message* value,
                     void* userdata, sd_bus_error* error)
{
    auto* self = static_cast<Interface*>(userdata);
    Property* target = self->find(property);
    if (target == nullptr)
    {
        return sd_bus_error_set(error, SD_BUS_ERROR_UNKNOWN_PROPERTY, nullptr);
    }
    // The second callback signals by the property's own name, through the same path as a local
    // change.
    return answerSet(
        bus, self->conn->setAccess, interface, property, error,
        [&](SetResult& result) { return target->set(value, result); },
        [&] { self->signal_property(target->name); });
}

} // namespace dbus
