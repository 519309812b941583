#pragma once

// Objects "<prefix>/0", "<prefix>/1", … that each carry the same interface
// with one read-write property, all served by one table registered once for
// the prefix (an sd-bus fallback table and a node enumerator) instead of a
// table, a path and a property object per object. The values stay with the
// owner, who answers every Get and Set through one getter and one setter, so
// an object costs the bus layer nothing.
//
// On the bus the objects look as if each had its own table: they appear one
// at a time in index order, each announced with InterfacesAdded when an
// object manager covers it, and are withdrawn with InterfacesRemoved when
// the array is destroyed. Nothing of the array is on the bus before its
// first object is published.

#include "bus-handles.hpp"
#include "connection.hpp"
#include "message-codec.hpp"
#include "property.hpp"

#include <systemd/sd-bus.h>

#include <array>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace dbus
{

class ObjectArrayBase
{
  public:
    ObjectArrayBase(std::shared_ptr<Connection> conn, std::string prefix,
                    std::string interface, std::string property,
                    std::string signature);
    virtual ~ObjectArrayBase();

    ObjectArrayBase(const ObjectArrayBase&) = delete;
    ObjectArrayBase& operator=(const ObjectArrayBase&) = delete;

    // Objects 0 … published() - 1 are on the bus.
    size_t published() const
    {
        return count;
    }

    // Publishes object published() and announces it with InterfacesAdded,
    // which carries its value; no PropertiesChanged. Throws
    // std::system_error when the array cannot be put on the bus.
    void publish_next();

    // Sends PropertiesChanged with the object's current value; false for an
    // object that is not published.
    bool signal_property(size_t index);

  private:
    // Appends the value of object `index` to `reply`.
    virtual int append(size_t index, sd_bus_message* reply) = 0;
    // Reads the requested value from `value` and decides the Set; a
    // negative errno when the message cannot be read.
    virtual int apply(size_t index, sd_bus_message* value,
                      SetResult& result) = 0;

    static int onFind(sd_bus* bus, const char* path, const char* interface,
                      void* userdata, void** found, sd_bus_error* error);
    static int onEnumerate(sd_bus* bus, const char* prefix, void* userdata,
                           char*** nodes, sd_bus_error* error);
    // The prefix itself is not an object, though its enumerator makes sd-bus
    // think so: it answers as any path without objects does, and can still
    // be introspected for the objects below it.
    static int onPrefixCall(sd_bus_message* m, void* userdata,
                            sd_bus_error* error);
    static int onGet(sd_bus* bus, const char* path, const char* interface,
                     const char* property, sd_bus_message* reply,
                     void* userdata, sd_bus_error* error);
    static int onSet(sd_bus* bus, const char* path, const char* interface,
                     const char* property, sd_bus_message* value,
                     void* userdata, sd_bus_error* error);

    void registerTable();
    std::string pathOf(size_t index) const;
    // The index of the published object at `path`, if it is one.
    std::optional<size_t> indexOf(std::string_view path) const;

    std::shared_ptr<Connection> conn;
    const std::string prefix;
    const std::string interface;
    const std::string property;
    const std::string signature;
    // Points into the strings above; lives as long as `table`.
    std::array<sd_bus_vtable, 3> vtable{};
    SlotHandle table;
    SlotHandle enumerator;
    SlotHandle prefixCalls;
    size_t count = 0;
};

template <typename T> class ObjectArray : public ObjectArrayBase
{
  public:
    // The value of object `index`, for every Get and every signal.
    using Getter = std::function<T(size_t index)>;
    // Decides a Set of object `index`: refused answers InvalidArgs (as does
    // a setter that throws), changed sends PropertiesChanged.
    using Setter = std::function<SetResult(size_t index, const T& requested)>;

    ObjectArray(std::shared_ptr<Connection> conn, std::string prefix,
                std::string interface, std::string property, Getter getter,
                Setter setter) :
        ObjectArrayBase(std::move(conn), std::move(prefix),
                        std::move(interface), std::move(property),
                        message::Traits<T>::signature()),
        getter(std::move(getter)), setter(std::move(setter))
    {
    }

  private:
    int append(size_t index, sd_bus_message* reply) override
    {
        return message::Traits<T>::append(reply, getter(index));
    }

    int apply(size_t index, sd_bus_message* value, SetResult& result) override
    {
        T requested{};
        int r = message::Traits<T>::read(value, requested);
        if (r < 0)
        {
            return r;
        }
        result = setter(index, requested);
        return 0;
    }

    Getter getter;
    Setter setter;
};

} // namespace dbus
