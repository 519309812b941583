#pragma once

// One property of an interface object: its stored value, and the optional
// custom setter and getter that the bus layer runs for Set and Get.

#include "message-codec.hpp"

#include <systemd/sd-bus.h>

#include <functional>
#include <string>
#include <utility>

namespace dbus
{

enum class PropertyPermission
{
    readOnly,
    readWrite,
};

enum class SetResult
{
    refused,
    unchanged,
    changed,
};

class Property
{
  public:
    Property(std::string name, std::string signature, bool writable) :
        name(std::move(name)), signature(std::move(signature)),
        writable(writable)
    {
    }
    virtual ~Property() = default;
    Property(const Property&) = delete;
    Property& operator=(const Property&) = delete;

    // Appends the current value (through the custom getter, if any).
    virtual int get(sd_bus_message* reply) = 0;

    // Reads the requested value from `value` and runs the setter on a copy
    // of the stored value, which is committed only when the setter accepts:
    // a refused Set leaves the property as it was. Returns a negative errno
    // when the message cannot be read; setter exceptions propagate.
    virtual int set(sd_bus_message* value, SetResult& result) = 0;

    const std::string name;
    const std::string signature;
    const bool writable;
};

template <typename T> class TypedProperty : public Property
{
  public:
    using Setter = std::function<bool(const T& requested, T& stored)>;
    using Getter = std::function<T(const T& stored)>;

    TypedProperty(std::string name, T value, bool writable, Setter setter,
                  Getter getter) :
        Property(std::move(name), message::Traits<T>::signature(), writable),
        value(std::move(value)), setter(std::move(setter)),
        getter(std::move(getter))
    {
    }

    int get(sd_bus_message* reply) override
    {
        if (getter)
        {
            value = getter(value);
        }
        return message::Traits<T>::append(reply, value);
    }

    int set(sd_bus_message* message, SetResult& result) override
    {
        T requested{};
        int r = message::Traits<T>::read(message, requested);
        if (r < 0)
        {
            return r;
        }
        T candidate = value;
        if (setter)
        {
            if (!setter(requested, candidate))
            {
                result = SetResult::refused;
                return 0;
            }
        }
        else
        {
            candidate = requested;
        }
        result = candidate == value ? SetResult::unchanged : SetResult::changed;
        value = std::move(candidate);
        return 0;
    }

    // Stores `next`; true when it differs from the stored value.
    bool store(const T& next)
    {
        if (next == value)
        {
            return false;
        }
        value = next;
        return true;
    }

  private:
    T value;
    Setter setter;
    Getter getter;
};

} // namespace dbus
