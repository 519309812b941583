#include "interface.hpp"

#include "request.hpp"

#include <cstring>
#include <system_error>

namespace dbus
{
namespace
{

// sd-bus expects unused parts of the entries' unions to be zero.
sd_bus_vtable blankEntry(uint8_t type, uint64_t flags)
{
    sd_bus_vtable entry;
    std::memset(&entry, 0, sizeof(entry));
    entry.type = type;
    entry.flags = flags;
    return entry;
}

sd_bus_vtable startEntry()
{
    sd_bus_vtable entry = blankEntry(_SD_BUS_VTABLE_START, 0);
    entry.x.start.element_size = sizeof(sd_bus_vtable);
    entry.x.start.features = _SD_BUS_VTABLE_PARAM_NAMES;
    entry.x.start.vtable_format_reference = &sd_bus_object_vtable_format;
    return entry;
}

sd_bus_vtable propertyEntry(const Property& property, sd_bus_property_get_t get,
                            sd_bus_property_set_t set)
{
    sd_bus_vtable entry =
        blankEntry(property.writable ? _SD_BUS_VTABLE_WRITABLE_PROPERTY
                                     : _SD_BUS_VTABLE_PROPERTY,
                   SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE);
    entry.x.property.member = property.name.c_str();
    entry.x.property.signature = property.signature.c_str();
    entry.x.property.get = get;
    entry.x.property.set = property.writable ? set : nullptr;
    return entry;
}

} // namespace

Interface::Interface(std::shared_ptr<Connection> conn, std::string path,
                     std::string name) :
    conn(std::move(conn)),
    path(std::move(path)), name(std::move(name))
{
}

Interface::~Interface()
{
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
    vtable.clear();
    vtable.reserve(properties.size() + 2);
    vtable.push_back(startEntry());
    for (const auto& property : properties)
    {
        vtable.push_back(propertyEntry(*property, onGet, onSet));
    }
    vtable.push_back(blankEntry(_SD_BUS_VTABLE_END, 0));

    sd_bus_slot* added = nullptr;
    int r = sd_bus_add_object_vtable(conn->get(), &added, path.c_str(),
                                     name.c_str(), vtable.data(), this);
    if (r < 0)
    {
        throw std::system_error(-r, std::generic_category(),
                                "Failed to publish " + name + " at " + path);
    }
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
    auto* self = static_cast<Interface*>(userdata);
    logging::transaction::Scope scope(
        transactionIdOf(sd_bus_get_current_message(bus)));
    Property* target = self->find(property);
    if (target == nullptr)
    {
        return sd_bus_error_set(error, SD_BUS_ERROR_UNKNOWN_PROPERTY, nullptr);
    }
    try
    {
        return target->get(reply);
    }
    catch (const std::exception& e)
    {
        return sd_bus_error_set(error, SD_BUS_ERROR_FAILED, e.what());
    }
    catch (...)
    {
        // Nothing may unwind through sd-bus's C frames, whatever it is.
        return sd_bus_error_set(error, SD_BUS_ERROR_FAILED, nullptr);
    }
}

int Interface::onSet(sd_bus* bus, const char* /*path*/,
                     const char* /*interface*/, const char* property,
                     sd_bus_message* value, void* userdata, sd_bus_error* error)
{
    auto* self = static_cast<Interface*>(userdata);
    logging::transaction::Scope scope(
        transactionIdOf(sd_bus_get_current_message(bus)));
    Property* target = self->find(property);
    if (target == nullptr)
    {
        return sd_bus_error_set(error, SD_BUS_ERROR_UNKNOWN_PROPERTY, nullptr);
    }
    SetResult result = SetResult::refused;
    try
    {
        int r = target->set(value, result);
        if (r < 0)
        {
            return r;
        }
    }
    catch (...)
    {
        // A setter that throws refuses the Set like one that returns false.
        result = SetResult::refused;
    }
    if (result == SetResult::refused)
    {
        return sd_bus_error_set(error, SD_BUS_ERROR_INVALID_ARGS, nullptr);
    }
    if (result == SetResult::changed)
    {
        self->signal_property(target->name);
    }
    return 0;
}

} // namespace dbus
