#pragma once

// A plain client of a bus for tests and benchmarks: method calls, property
// access, and a recorder of the signals its match rules select. Every wait
// processes the bus and ends at a deadline. On plain sd-bus, apart from the
// service's bus layer, which it is there to check.

#include "bus-handles.hpp"
#include "bus-values.hpp"

#include <systemd/sd-bus.h>

#include <chrono>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace sim
{

// An error reply, with its D-Bus error name.
struct BusError : std::runtime_error
{
    BusError(std::string errorName, const std::string& text) :
        std::runtime_error(errorName + ": " + text), name(std::move(errorName))
    {
    }
    std::string name;
};

// The D-Bus error name `call` fails with, or "" if it is answered.
inline std::string errorOf(const std::function<void()>& call)
{
    try
    {
        call();
        return "";
    }
    catch (const BusError& e)
    {
        return e.name;
    }
}

// A received signal; every read starts at the beginning of its body.
class Signal
{
  public:
    explicit Signal(sd_bus_message* m);

    std::string sender, path, interface, member;

    // The message itself, rewound, for checks below the typed reading.
    sd_bus_message* raw() const;

    // Throws std::runtime_error when the body does not hold these types.
    template <typename... Ts> void read(Ts&... values) const
    {
        if (bus_values::read(raw(), values...) < 0)
        {
            throw std::runtime_error("cannot decode signal " + member);
        }
    }

  private:
    MessagePtr message;
};

class BusClient
{
  public:
    // Every deadline and call timeout is multiplied by `deadlineScale`, for
    // a peer slowed down by a tool such as valgrind. Throws
    // std::system_error if the bus cannot be reached.
    explicit BusClient(const std::string& address, int deadlineScale = 1);
    BusClient(const BusClient&) = delete;
    BusClient& operator=(const BusClient&) = delete;

    sd_bus* get() const
    {
        return bus.get();
    }
    std::string uniqueName() const;

    // A method call to fill in and pass to call().
    MessagePtr newCall(const std::string& service, const std::string& path,
                       const std::string& interface, const std::string& method);
    // Sends `m` and returns the reply; throws BusError for an error reply.
    MessagePtr
    call(MessagePtr m,
         std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Calls a method with sd_bus_call_method's typed arguments and sd-bus's
    // default timeout, and returns the reply; throws BusError for an error
    // reply.
    template <typename... Args>
    MessagePtr call(const char* destination, const char* path,
                    const char* interface, const char* member,
                    const char* types, Args... args)
    {
        // SD_BUS_ERROR_NULL, without its C compound literal.
        sd_bus_error error{};
        sd_bus_message* reply = nullptr;
        int r = sd_bus_call_method(get(), destination, path, interface, member,
                                   &error, &reply, types, args...);
        return takeReply(r, error, reply);
    }

    template <typename T>
    T getProperty(const std::string& service, const std::string& path,
                  const std::string& interface, const std::string& name)
    {
        MessagePtr m =
            newCall(service, path, "org.freedesktop.DBus.Properties", "Get");
        appendOrThrow(m.get(), interface, name);
        MessagePtr reply = call(std::move(m));
        std::variant<T> value;
        if (bus_values::read(reply.get(), value) < 0)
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
        MessagePtr m =
            newCall(service, path, "org.freedesktop.DBus.Properties", "Set");
        appendOrThrow(m.get(), interface, name, std::variant<T>(value));
        call(std::move(m));
    }

    std::string introspect(const std::string& service, const std::string& path);
    // The object paths that GetManagedObjects at `path` lists, with the
    // interfaces of each.
    std::map<std::string, std::vector<std::string>>
    managedObjects(const std::string& service, const std::string& path);
    // The unique name that owns `name`; throws BusError if nobody does.
    std::string nameOwner(const std::string& name);
    // Owns a well-known name (flags as sd_bus_request_name).
    void requestName(const std::string& name, uint64_t flags = 0);

    // Records every message that `rule` selects from now on; the rule is
    // in force at the bus when this returns.
    void watch(const std::string& rule);
    const std::vector<Signal>& signals() const
    {
        return received;
    }

    // Processes the bus until `done` holds; false at the deadline.
    bool waitUntil(const std::function<bool()>& done,
                   std::chrono::milliseconds deadline);
    // Waits until at least `count` signals are recorded.
    bool waitSignals(size_t count, std::chrono::milliseconds deadline);

  private:
    template <typename... Ts>
    static void appendOrThrow(sd_bus_message* m, const Ts&... values)
    {
        if (bus_values::append(m, values...) < 0)
        {
            throw std::runtime_error("cannot build a method call");
        }
    }
    static MessagePtr takeReply(int r, sd_bus_error& error,
                                sd_bus_message* reply);
    static int onSignal(sd_bus_message* m, void* userdata, sd_bus_error* error);

    BusPtr bus;
    int scale;
    // Declared after the bus: the subscriptions end before it closes.
    std::vector<SlotPtr> matches;
    std::vector<Signal> received;
};

// The match rule for PropertiesChanged on one object.
std::string propertiesChangedRule(const std::string& path);
// The same for every object at or below `pathNamespace`.
std::string propertiesChangedBelowRule(const std::string& pathNamespace);
// The match rule for the object manager signals below one path.
std::string objectManagerRule(const std::string& path);

} // namespace sim
