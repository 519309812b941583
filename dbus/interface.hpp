#pragma once

// An interface at one object path. Properties are registered first;
// initialize() publishes the interface and announces it with InterfacesAdded.
// Destroying a published interface withdraws it with InterfacesRemoved, so
// an interface on the bus always has a living owner.

#include "bus-handles.hpp"
#include "connection.hpp"
#include "property.hpp"

#include <systemd/sd-bus.h>

#include <concepts>
#include <memory>
#include <string>
#include <vector>

namespace dbus
{

class Interface
{
  public:
    Interface(std::shared_ptr<Connection> conn, std::string path,
              std::string name);
    ~Interface();

    Interface(const Interface&) = delete;
    Interface& operator=(const Interface&) = delete;

    // A property with a stored value, read-only unless `access` says so;
    // a Set of a read-write one stores the requested value.
    template <typename T>
    bool
    register_property(const std::string& name, const T& value,
                      PropertyPermission access = PropertyPermission::readOnly)
    {
        return addProperty(std::make_unique<TypedProperty<T>>(
            name, value, access == PropertyPermission::readWrite, nullptr,
            nullptr));
    }

    // A read-write property whose Set runs `setter(requested, stored)`;
    // the setter accepts by returning true, possibly after changing
    // `stored`, and refuses by returning false or throwing.
    template <typename T, typename Setter>
    requires std::invocable<Setter&, const T&, T&>
    bool register_property(const std::string& name, const T& value,
                           Setter&& setter)
    {
        return addProperty(std::make_unique<TypedProperty<T>>(
            name, value, true, std::forward<Setter>(setter), nullptr));
    }

    // As above, with `getter(stored)` deciding the value of every Get and
    // of every signal that carries the property.
    template <typename T, typename Setter, typename Getter>
    requires std::invocable<Setter&, const T&, T&> &&
        std::invocable<Getter&, const T&>
    bool register_property(const std::string& name, const T& value,
                           Setter&& setter, Getter&& getter)
    {
        return addProperty(std::make_unique<TypedProperty<T>>(
            name, value, true, std::forward<Setter>(setter),
            std::forward<Getter>(getter)));
    }

    // Publishes the interface with the properties registered so far and
    // sends InterfacesAdded when an object manager covers the path; then,
    // unless skipped, a PropertiesChanged for each property. False if it
    // was already published.
    bool initialize(bool skipPropertiesChanged = false);

    bool is_initialized() const
    {
        return slot != nullptr;
    }

    // Stores the value and sends PropertiesChanged when it changed. No
    // effect before initialize(); false for an unknown property or a value
    // of another type.
    template <typename T>
    bool set_property(const std::string& name, const T& value)
    {
        Property* property = find(name);
        if (!is_initialized() || property == nullptr ||
            property->signature != message::Traits<T>::signature())
        {
            return false;
        }
        if (static_cast<TypedProperty<T>*>(property)->store(value))
        {
            signal_property(name);
        }
        return true;
    }

    // Sends PropertiesChanged with the property's current value.
    bool signal_property(const std::string& name);

  private:
    static int onGet(sd_bus* bus, const char* path, const char* interface,
                     const char* property, sd_bus_message* reply,
                     void* userdata, sd_bus_error* error);
    static int onSet(sd_bus* bus, const char* path, const char* interface,
                     const char* property, sd_bus_message* value,
                     void* userdata, sd_bus_error* error);

    bool addProperty(std::unique_ptr<Property> property);
    Property* find(std::string_view name) const;

    std::shared_ptr<Connection> conn;
    const std::string path;
    const std::string name;
    std::vector<std::unique_ptr<Property>> properties;
    // Points into `properties`; lives as long as `slot`.
    std::vector<sd_bus_vtable> vtable;
    SlotHandle slot;
};

} // namespace dbus
