#pragma once

// Typed appending and reading of message contents for the programs that
// watch the service from outside. Written on plain sd-bus, apart from the
// service's bus layer, so that a fault in the layer's own encoding cannot
// hide in the checks meant to find it. Results are sd-bus style: a negative
// errno on failure, and reading a value of another type fails.

#include <systemd/sd-bus.h>

#include <cerrno>
#include <cstdint>
#include <map>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace sim
{

struct ObjectPath
{
    std::string str;
    auto operator<=>(const ObjectPath&) const = default;
};

// A type signature as a value (type code g).
struct Signature
{
    std::string str;
    auto operator<=>(const Signature&) const = default;
};

namespace bus_values
{

template <typename T> struct Traits;

// Leaves a container; 1 on success, as every read of a value.
inline int exitContainer(sd_bus_message* m)
{
    int r = sd_bus_message_exit_container(m);
    return r < 0 ? r : 1;
}

// Types sd-bus reads and appends as they are.
template <typename T, char code> struct BasicTraits
{
    static std::string signature()
    {
        return {code};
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

// sd-bus reads and writes a boolean as an int.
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
        value = wire != 0;
        return r;
    }
};

// Strings, object paths and signatures: text of one type code.
template <typename T, char code> struct TextTraits
{
    static std::string signature()
    {
        return {code};
    }
    static int append(sd_bus_message* m, const T& value)
    {
        return sd_bus_message_append_basic(m, code, text(value).c_str());
    }
    static int read(sd_bus_message* m, T& value)
    {
        const char* chars = nullptr;
        int r = sd_bus_message_read_basic(m, code, &chars);
        if (r > 0)
        {
            text(value) = chars;
        }
        return r;
    }

  private:
    template <typename Value> static auto& text(Value& value)
    {
        if constexpr (std::is_same_v<std::remove_const_t<Value>, std::string>)
        {
            return value;
        }
        else
        {
            return value.str;
        }
    }
};

template <> struct Traits<std::string> : TextTraits<std::string, 's'>
{
};
template <> struct Traits<ObjectPath> : TextTraits<ObjectPath, 'o'>
{
};
template <> struct Traits<Signature> : TextTraits<Signature, 'g'>
{
};

// A variant's contents that no other alternative of a std::variant reads:
// skipped, and known by their signature alone. As the last alternative it
// lets the std::variant read whatever a variant holds.
struct OtherContents
{
    std::string signature;
    bool operator==(const OtherContents&) const = default;
};

// Reads a variant as the first alternative whose signature its contents
// have. One that holds none of them is skipped and reads as the first
// alternative's default (or as OtherContents, if that is one), so that a
// check can read a whole body for the values it looks at.
template <typename... Ts> struct Traits<std::variant<Ts...>>
{
    static std::string signature()
    {
        return "v";
    }
    static int append(sd_bus_message* m, const std::variant<Ts...>& value)
    {
        return std::visit(
            [m](const auto& held)
            {
                using Held = std::decay_t<decltype(held)>;
                const std::string contents = Traits<Held>::signature();
                int r = sd_bus_message_open_container(m, 'v', contents.c_str());
                if (r >= 0)
                {
                    r = Traits<Held>::append(m, held);
                }
                return r < 0 ? r : sd_bus_message_close_container(m);
            },
            value);
    }
    static int read(sd_bus_message* m, std::variant<Ts...>& value)
    {
        int r = 0;
        if ((readAs<Ts>(m, value, r) || ...))
        {
            return r;
        }
        if (sd_bus_message_verify_type(m, 'v', nullptr) <= 0)
        {
            return -ENXIO;
        }
        value = std::variant<Ts...>{};
        r = sd_bus_message_skip(m, "v");
        return r < 0 ? r : 1;
    }

  private:
    template <typename T>
    static bool readAs(sd_bus_message* m, std::variant<Ts...>& value, int& r)
    {
        if constexpr (std::is_same_v<T, OtherContents>)
        {
            return readOther(m, value, r);
        }
        else
        {
            return readHeld<T>(m, value, r);
        }
    }

    template <typename T>
    static bool readHeld(sd_bus_message* m, std::variant<Ts...>& value, int& r)
    {
        const std::string contents = Traits<T>::signature();
        if (sd_bus_message_verify_type(m, 'v', contents.c_str()) <= 0)
        {
            return false;
        }
        T held{};
        r = sd_bus_message_enter_container(m, 'v', contents.c_str());
        if (r > 0)
        {
            r = Traits<T>::read(m, held);
        }
        if (r > 0)
        {
            r = exitContainer(m);
        }
        if (r > 0)
        {
            value = std::move(held);
        }
        return true;
    }

    static bool readOther(sd_bus_message* m, std::variant<Ts...>& value, int& r)
    {
        char type = 0;
        const char* contents = nullptr;
        if (sd_bus_message_peek_type(m, &type, &contents) <= 0 || type != 'v')
        {
            return false;
        }
        OtherContents other{contents};
        r = sd_bus_message_skip(m, "v");
        if (r >= 0)
        {
            r = 1;
            value = std::move(other);
        }
        return true;
    }
};

// A dict entry. In a std::vector, a dict kept in the order it is read or
// appended in (a std::map sorts it by key).
template <typename K, typename V> struct Traits<std::pair<K, V>>
{
    static std::string contents()
    {
        return Traits<K>::signature() + Traits<V>::signature();
    }
    static std::string signature()
    {
        return "{" + contents() + "}";
    }
    // Any pair of these types: a std::map's entries have a const key.
    template <typename Entry>
    static int append(sd_bus_message* m, const Entry& entry)
    {
        const std::string inside = contents();
        int r = sd_bus_message_open_container(m, 'e', inside.c_str());
        if (r >= 0)
        {
            r = Traits<K>::append(m, entry.first);
        }
        if (r >= 0)
        {
            r = Traits<V>::append(m, entry.second);
        }
        return r < 0 ? r : sd_bus_message_close_container(m);
    }
    static int read(sd_bus_message* m, std::pair<K, V>& entry)
    {
        const std::string inside = contents();
        int r = sd_bus_message_enter_container(m, 'e', inside.c_str());
        if (r > 0)
        {
            r = Traits<K>::read(m, entry.first);
        }
        if (r > 0)
        {
            r = Traits<V>::read(m, entry.second);
        }
        if (r > 0)
        {
            r = exitContainer(m);
        }
        return r;
    }
};

// An array of `values`, each appended as an `Element`.
template <typename Element, typename Values>
int appendArray(sd_bus_message* m, const Values& values)
{
    const std::string element = Traits<Element>::signature();
    int r = sd_bus_message_open_container(m, 'a', element.c_str());
    for (auto it = values.begin(); r >= 0 && it != values.end(); ++it)
    {
        r = Traits<Element>::append(m, *it);
    }
    return r < 0 ? r : sd_bus_message_close_container(m);
}

template <typename T> struct Traits<std::vector<T>>
{
    static std::string signature()
    {
        return "a" + Traits<T>::signature();
    }
    static int append(sd_bus_message* m, const std::vector<T>& values)
    {
        return appendArray<T>(m, values);
    }
    static int read(sd_bus_message* m, std::vector<T>& values)
    {
        const std::string element = Traits<T>::signature();
        int r = sd_bus_message_enter_container(m, 'a', element.c_str());
        if (r <= 0)
        {
            return r < 0 ? r : -ENXIO;
        }
        values.clear();
        while ((r = sd_bus_message_at_end(m, false)) == 0)
        {
            T value{};
            r = Traits<T>::read(m, value);
            if (r <= 0)
            {
                return r < 0 ? r : -ENXIO;
            }
            values.push_back(std::move(value));
        }
        return r < 0 ? r : exitContainer(m);
    }
};

// A dict by key: a key read again keeps its last value.
template <typename K, typename V> struct Traits<std::map<K, V>>
{
    using InOrder = std::vector<std::pair<K, V>>;

    static std::string signature()
    {
        return Traits<InOrder>::signature();
    }
    static int append(sd_bus_message* m, const std::map<K, V>& entries)
    {
        return appendArray<std::pair<K, V>>(m, entries);
    }
    static int read(sd_bus_message* m, std::map<K, V>& entries)
    {
        InOrder inOrder;
        int r = Traits<InOrder>::read(m, inOrder);
        if (r > 0)
        {
            entries.clear();
            for (auto& [key, value] : inOrder)
            {
                entries.insert_or_assign(std::move(key), std::move(value));
            }
        }
        return r;
    }
};

// C strings and string literals append as strings.
template <> struct Traits<const char*>
{
    static int append(sd_bus_message* m, const char* const& value)
    {
        return sd_bus_message_append_basic(m, 's', value);
    }
};
template <std::size_t n> struct Traits<char[n]>
{
    static int append(sd_bus_message* m, const char (&value)[n])
    {
        return sd_bus_message_append_basic(m, 's', value);
    }
};

// Appends each value in turn; stops at the first failure.
template <typename... Ts>
int append([[maybe_unused]] sd_bus_message* m, const Ts&... values)
{
    int r = 0;
    (void)((r = Traits<Ts>::append(m, values), r >= 0) && ...);
    return r;
}

// Reads each value in turn; 0 when all were there and of their types.
template <typename... Ts>
int read([[maybe_unused]] sd_bus_message* m, Ts&... values)
{
    int r = 1;
    (void)((r = Traits<Ts>::read(m, values), r > 0) && ...);
    if (r == 0)
    {
        return -ENXIO;
    }
    return r < 0 ? r : 0;
}

} // namespace bus_values
} // namespace sim
