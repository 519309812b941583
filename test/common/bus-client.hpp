#pragma once

// A plain sd-bus client for tests: property access, introspection and a
// recorder of the signals that its match rules select. Every wait has a
// deadline and processes the bus while it waits.

#include "message-codec.hpp"

#include <systemd/sd-bus.h>

#include <chrono>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

namespace test
{

// A D-Bus error reply, with its name and text.
struct BusError : std::runtime_error
{
    BusError(std::string name, const std::string& text) :
        std::runtime_error(name + ": " + text), name(std::move(name))
    {
    }
    std::string name;
};

// A received signal; `message` is read from its start by every decode.
class Signal
{
  public:
    explicit Signal(sd_bus_message* m);
    ~Signal();
    Signal(Signal&& other) noexcept;
    Signal(const Signal&) = delete;
    Signal& operator=(const Signal&) = delete;
    Signal& operator=(Signal&&) = delete;

    std::string sender, path, interface, member;

    // The message itself, rewound, for checks below the typed reading.
    sd_bus_message* raw() const
    {
        sd_bus_message_rewind(message, true);
        return message;
    }

    template <typename... Ts> void read(Ts&... values) const
    {
        sd_bus_message_rewind(message, true);
        int r = dbus::message::read(message, values...);
        if (r < 0)
        {
            throw std::runtime_error("cannot decode signal " + member);
        }
    }

  private:
    sd_bus_message* message;
};

class BusClient
{
  public:
    // Every deadline and call timeout is multiplied by `deadlineScale`, for
    // a peer slowed down by a tool such as valgrind.
    explicit BusClient(const std::string& address, int deadlineScale = 1);
    ~BusClient();
    BusClient(const BusClient&) = delete;
    BusClient& operator=(const BusClient&) = delete;

    sd_bus* get() const
    {
        return bus;
    }
    std::string uniqueName() const;

    // Calls a method and returns the reply (caller unrefs); throws BusError.
    sd_bus_message*
    call(sd_bus_message* m,
         std::chrono::milliseconds timeout = std::chrono::seconds(10));
    sd_bus_message* newCall(const std::string& service, const std::string& path,
                            const std::string& interface,
                            const std::string& method);

    template <typename T>
    T getProperty(const std::string& service, const std::string& path,
                  const std::string& interface, const std::string& name)
    {
        sd_bus_message* m =
            newCall(service, path, "org.freedesktop.DBus.Properties", "Get");
        dbus::message::append(m, interface, name);
        sd_bus_message* reply = call(m);
        std::variant<T> value;
        int r = dbus::message::read(reply, value);
        sd_bus_message_unref(reply);
        if (r < 0)
        {
            throw std::runtime_error("cannot decode property " + name);
        }
        return std::get<T>(value);
    }

    template <typename T>
    void setProperty(const std::string& service, const std::string& path,
                     const std::string& interface, const std::string& name,
                     const T& value)
    {
        sd_bus_message* m =
            newCall(service, path, "org.freedesktop.DBus.Properties", "Set");
        dbus::message::append(m, interface, name, std::variant<T>(value));
        sd_bus_message_unref(call(m));
    }

    std::string introspect(const std::string& service, const std::string& path);

    // The object paths that GetManagedObjects at `path` lists, with the
    // interfaces of each.
    std::map<std::string, std::vector<std::string>>
    managedObjects(const std::string& service, const std::string& path);

    // Records every message that `rule` selects from now on.
    void watch(const std::string& rule);
    const std::vector<Signal>& signals() const
    {
        return received;
    }

    // Processes the bus until `done` holds; false at the deadline.
    bool waitUntil(const std::function<bool()>& done,
                   std::chrono::milliseconds deadline);

    // Owns a well-known name (flags as sd_bus_request_name).
    void requestName(const std::string& name, uint64_t flags = 0);

  private:
    static int onSignal(sd_bus_message* m, void* userdata, sd_bus_error* error);

    sd_bus* bus = nullptr;
    int scale;
    std::vector<sd_bus_slot*> matches;
    std::vector<Signal> received;
};

// The match rule for PropertiesChanged on one object.
std::string propertiesChangedRule(const std::string& path);
// The match rule for the object manager signals of one service.
std::string objectManagerRule(const std::string& path);

} // namespace test
