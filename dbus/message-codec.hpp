#pragma once

// Typed reading and appending of D-Bus message contents. Each supported C++
// type knows its signature; containers and variants compose from their
// element types. Functions return sd-bus style results (negative errno on
// failure) so that callers inside sd-bus callbacks never throw.

#include <systemd/sd-bus.h>

#include <boost/container/flat_map.hpp>

#include <cstdint>
#include <map>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

namespace dbus
{

struct ObjectPath
{
    std::string str;
    auto operator<=>(const ObjectPath&) const = default;
};

} // namespace dbus

namespace dbus::message
{

template <typename T> struct Traits;

template <typename T, char code> struct BasicTraits
{
    static std::string signature()
    {
        return std::string(1, code);
    }
    static int append(sd_bus_message* m, const T& value)
    {
        return sd_bus_message_append_basic(m, code, &value);
    }
    static int read(sd_bus_message* m, T& value)
    {
        return sd_bus_message_read_basic(m, code, &value);
    }
};

template <> struct Traits<uint8_t> : BasicTraits<uint8_t, 'y'>
{
};
template <> struct Traits<int16_t> : BasicTraits<int16_t, 'n'>
{
};
template <> struct Traits<uint16_t> : BasicTraits<uint16_t, 'q'>
{
};
template <> struct Traits<int32_t> : BasicTraits<int32_t, 'i'>
{
};
template <> struct Traits<uint32_t> : BasicTraits<uint32_t, 'u'>
{
};
template <> struct Traits<int64_t> : BasicTraits<int64_t, 'x'>
{
};
template <> struct Traits<uint64_t> : BasicTraits<uint64_t, 't'>
{
};
template <> struct Traits<double> : BasicTraits<double, 'd'>
{
};

// D-Bus booleans travel as 32-bit integers.
template <> struct Traits<bool>
{
    static std::string signature()
    {
        return "b";
    }
    static int append(sd_bus_message* m, const bool& value)
    {
        int wire = value ? 1 : 0;
        return sd_bus_message_append_basic(m, 'b', &wire);
    }
    static int read(sd_bus_message* m, bool& value)
    {
        int wire = 0;
        int r = sd_bus_message_read_basic(m, 'b', &wire);
        if (r > 0)
        {
            value = wire != 0;
        }
        return r;
    }
};

template <> struct Traits<std::string>
{
    static std::string signature()
    {
        return "s";
    }
    static int append(sd_bus_message* m, const std::string& value)
    {
        return sd_bus_message_append_basic(m, 's', value.c_str());
    }
    static int read(sd_bus_message* m, std::string& value)
    {
        const char* text = nullptr;
        int r = sd_bus_message_read_basic(m, 's', &text);
        if (r > 0)
        {
            value = text;
        }
        return r;
    }
};

template <> struct Traits<ObjectPath>
{
    static std::string signature()
    {
        return "o";
    }
    static int append(sd_bus_message* m, const ObjectPath& value)
    {
        return sd_bus_message_append_basic(m, 'o', value.str.c_str());
    }
    static int read(sd_bus_message* m, ObjectPath& value)
    {
        const char* text = nullptr;
        int r = sd_bus_message_read_basic(m, 'o', &text);
        if (r > 0)
        {
            value.str = text;
        }
        return r;
    }
};

// Text arguments given as literals; appended only, never read.
template <> struct Traits<const char*>
{
    static std::string signature()
    {
        return "s";
    }
    static int append(sd_bus_message* m, const char* value)
    {
        return sd_bus_message_append_basic(m, 's', value);
    }
};

// String literals decay to char*.
template <> struct Traits<char*> : Traits<const char*>
{
};

template <typename... Ts> struct Traits<std::variant<Ts...>>
{
    using Variant = std::variant<Ts...>;

    static std::string signature()
    {
        return "v";
    }
    static int append(sd_bus_message* m, const Variant& value)
    {
        return std::visit(
            [m](const auto& held)
            {
                using Held = std::decay_t<decltype(held)>;
                const std::string inner = Traits<Held>::signature();
                int r = sd_bus_message_open_container(m, 'v', inner.c_str());
                if (r < 0)
                {
                    return r;
                }
                r = Traits<Held>::append(m, held);
                if (r < 0)
                {
                    return r;
                }
                return sd_bus_message_close_container(m);
            },
            value);
    }

    // A variant holding a type that is not among the alternatives is
    // skipped and reads as the default value of the first alternative.
    static int read(sd_bus_message* m, Variant& value)
    {
        int r = readHeld(m, value);
        if (r != 0)
        {
            return r;
        }
        // No value at all is a missing one, not a variant to skip.
        r = sd_bus_message_at_end(m, false);
        if (r != 0)
        {
            return r < 0 ? r : 0;
        }
        r = sd_bus_message_skip(m, "v");
        if (r < 0)
        {
            return r;
        }
        value = Variant{};
        return 1;
    }

    // Reads a variant that holds one of the alternatives; 0, with nothing
    // read, when the next value is anything else or missing.
    static int readHeld(sd_bus_message* m, Variant& value)
    {
        int r = 0;
        bool matched = (readAs<Ts>(m, value, r) || ...);
        return matched ? r : 0;
    }

  private:
    template <typename T>
    static bool readAs(sd_bus_message* m, Variant& value, int& r)
    {
        const std::string inner = Traits<T>::signature();
        r = sd_bus_message_verify_type(m, 'v', inner.c_str());
        if (r < 0)
        {
            return true; // a malformed message: report the error
        }
        if (r == 0)
        {
            return false;
        }
        r = sd_bus_message_enter_container(m, 'v', inner.c_str());
        if (r < 0)
        {
            return true;
        }
        T held{};
        r = Traits<T>::read(m, held);
        if (r < 0)
        {
            return true;
        }
        value = std::move(held);
        r = sd_bus_message_exit_container(m);
        if (r >= 0)
        {
            r = 1;
        }
        return true;
    }
};

template <typename T> struct Traits<std::vector<T>>
{
    static std::string signature()
    {
        return "a" + Traits<T>::signature();
    }
    static int append(sd_bus_message* m, const std::vector<T>& values)
    {
        const std::string inner = Traits<T>::signature();
        int r = sd_bus_message_open_container(m, 'a', inner.c_str());
        for (size_t i = 0; r >= 0 && i < values.size(); ++i)
        {
            r = Traits<T>::append(m, values[i]);
        }
        return r < 0 ? r : sd_bus_message_close_container(m);
    }
    static int read(sd_bus_message* m, std::vector<T>& values)
    {
        const std::string inner = Traits<T>::signature();
        int r = sd_bus_message_enter_container(m, 'a', inner.c_str());
        if (r <= 0)
        {
            return r < 0 ? r : -ENXIO;
        }
        values.clear();
        while ((r = sd_bus_message_at_end(m, false)) == 0)
        {
            T value{};
            r = Traits<T>::read(m, value);
            if (r < 0)
            {
                return r;
            }
            values.push_back(std::move(value));
        }
        return r < 0 ? r : sd_bus_message_exit_container(m);
    }
};

template <typename Map> struct DictTraits
{
    using Key = typename Map::key_type;
    using Value = typename Map::mapped_type;

    static std::string entrySignature()
    {
        return Traits<Key>::signature() + Traits<Value>::signature();
    }
    static std::string signature()
    {
        return "a{" + entrySignature() + "}";
    }
    static int append(sd_bus_message* m, const Map& map)
    {
        const std::string entry = entrySignature();
        const std::string array = "{" + entry + "}";
        int r = sd_bus_message_open_container(m, 'a', array.c_str());
        for (auto it = map.begin(); r >= 0 && it != map.end(); ++it)
        {
            r = sd_bus_message_open_container(m, 'e', entry.c_str());
            if (r >= 0)
            {
                r = Traits<Key>::append(m, it->first);
            }
            if (r >= 0)
            {
                r = Traits<Value>::append(m, it->second);
            }
            if (r >= 0)
            {
                r = sd_bus_message_close_container(m);
            }
        }
        return r < 0 ? r : sd_bus_message_close_container(m);
    }
    static int read(sd_bus_message* m, Map& map)
    {
        const std::string entry = entrySignature();
        const std::string array = "{" + entry + "}";
        int r = sd_bus_message_enter_container(m, 'a', array.c_str());
        if (r <= 0)
        {
            return r < 0 ? r : -ENXIO;
        }
        map.clear();
        while ((r = sd_bus_message_enter_container(m, 'e', entry.c_str())) > 0)
        {
            Key key{};
            Value value{};
            r = Traits<Key>::read(m, key);
            if (r >= 0)
            {
                r = Traits<Value>::read(m, value);
            }
            if (r >= 0)
            {
                r = sd_bus_message_exit_container(m);
            }
            if (r < 0)
            {
                return r;
            }
            map.insert_or_assign(std::move(key), std::move(value));
        }
        return r < 0 ? r : sd_bus_message_exit_container(m);
    }
};

template <typename K, typename V>
struct Traits<boost::container::flat_map<K, V>>
    : DictTraits<boost::container::flat_map<K, V>>
{
};

template <typename K, typename V>
struct Traits<std::map<K, V>> : DictTraits<std::map<K, V>>
{
};

// Appends each value in turn; stops at the first failure.
template <typename... Ts>
int append([[maybe_unused]] sd_bus_message* m, const Ts&... values)
{
    int r = 0;
    ((r >= 0 ? (r = Traits<std::decay_t<Ts>>::append(m, values)) : r), ...);
    return r;
}

namespace details
{

// Reads each value in turn with `readOne(m, value)`; stops at the first
// failure. A value that is missing from the message is an error (-ENXIO).
template <typename ReadOne, typename... Ts>
int readEach([[maybe_unused]] sd_bus_message* m,
             [[maybe_unused]] ReadOne readOne, Ts&... values)
{
    int r = 1;
    ((r > 0 ? (r = readOne(m, values)) : r), ...);
    return r > 0 ? 0 : (r == 0 ? -ENXIO : r);
}

} // namespace details

// Reads each value in turn; a value that is missing from the message is an
// error (-ENXIO), as is one of another type.
template <typename... Ts> int read(sd_bus_message* m, Ts&... values)
{
    return details::readEach(
        m,
        [](sd_bus_message* msg, auto& value)
        { return Traits<std::decay_t<decltype(value)>>::read(msg, value); },
        values...);
}

// One value of a method reply: read as read() reads it, except that a
// variant must hold one of its alternatives. A reply answers exactly what
// was asked, so one of another type is an error, not a value to skip.
// Variants inside containers follow read(): a map of properties may hold
// types the caller does not know.
template <typename T> int readReplyValue(sd_bus_message* m, T& value)
{
    return Traits<T>::read(m, value);
}

template <typename... Ts>
int readReplyValue(sd_bus_message* m, std::variant<Ts...>& value)
{
    return Traits<std::variant<Ts...>>::readHeld(m, value);
}

// Reads a method reply's values as read() does, each by readReplyValue().
template <typename... Ts> int readReply(sd_bus_message* m, Ts&... values)
{
    return details::readEach(
        m,
        [](sd_bus_message* msg, auto& value)
        { return readReplyValue(msg, value); },
        values...);
}

} // namespace dbus::message
