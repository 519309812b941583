/*
 * Implements the client on plain sd-bus calls. Requests pass ownership along: newCall hands out a
 * message, call consumes it and hands out the reply. Signals take another path: watch installs a
 * match, and onSignal appends to `received` when the bus is processed, which waitUntil does. A
 * test therefore watches first, triggers the change, and then waits on a condition over the
 * recorded signals.
 */
#include "bus-client.hpp"

#include <poll.h>
#include <system_error>
#include <utility>

namespace test
{

// Takes its own reference, since sd-bus drops its reference once the callback has returned.
Signal::Signal(sd_bus_message* m) : message(sd_bus_message_ref(m))
{
    // sd-bus returns null for a header field that is absent, and a std::string must not be built
    // from null.
    auto text = [](const char* s)
    { return std::string(s != nullptr ? s : ""); };
    sender = text(sd_bus_message_get_sender(m));
    path = text(sd_bus_message_get_path(m));
    interface = text(sd_bus_message_get_interface(m));
    member = text(sd_bus_message_get_member(m));
}

Signal::~Signal()
{
    sd_bus_message_unref(message);
}

// Leaves null behind so that the reference is dropped once; unref accepts null. The recording
// vector relies on this move when it grows, as copying is deleted.
Signal::Signal(Signal&& other) noexcept :
    sender(std::move(other.sender)), path(std::move(other.path)),
    interface(std::move(other.interface)), member(std::move(other.member)),
    message(std::exchange(other.message, nullptr))
{
}

BusClient::BusClient(const std::string& address, int deadlineScale) :
    scale(deadlineScale)
{
    int r = sd_bus_new(&bus);
    if (r >= 0)
    {
        r = sd_bus_set_address(bus, address.c_str());
    }
    if (r >= 0)
    {
        // Makes sd_bus_start send the Hello call, through which a message bus assigns the unique
        // name.
        r = sd_bus_set_bus_client(bus, 1);
    }
    if (r >= 0)
    {
        r = sd_bus_start(bus);
    }
    if (r < 0)
    {
        // The destructor does not run when a constructor throws, so the handle is released here.
        sd_bus_unref(bus);
        throw std::system_error(-r, std::generic_category(),
                                "cannot connect to " + address);
    }
}

BusClient::~BusClient()
{
    // Recorded messages and match slots belong to this connection, so they go before it is closed.
    received.clear();
    for (sd_bus_slot* slot : matches)
    {
        sd_bus_slot_unref(slot);
    }
    sd_bus_flush_close_unref(bus);
}

std::string BusClient::uniqueName() const
{
    const char* name = nullptr;
    sd_bus_get_unique_name(bus, &name);
    return name;
}

sd_bus_message* BusClient::newCall(const std::string& service,
                                   const std::string& path,
                                   const std::string& interface,
                                   const std::string& method)
{
    sd_bus_message* m = nullptr;
    int r =
        sd_bus_message_new_method_call(bus, &m, service.c_str(), path.c_str(),
                                       interface.c_str(), method.c_str());
    if (r < 0)
    {
        throw std::system_error(-r, std::generic_category(), "new call");
    }
    return m;
}

sd_bus_message* BusClient::call(sd_bus_message* m,
                                std::chrono::milliseconds timeout)
{
    // SD_BUS_ERROR_NULL, without its C compound literal.
    sd_bus_error error{};
    sd_bus_message* reply = nullptr;
    // With the default 10 s timeout and a scale of 3, this gives 30,000,000 microseconds.
    uint64_t usec =
        std::chrono::duration_cast<std::chrono::microseconds>(timeout * scale)
            .count();
    int r = sd_bus_call(bus, m, usec, &error, &reply);
    // The request is released on success and failure alike, so callers must not touch it after the
    // call.
    sd_bus_message_unref(m);
    if (r < 0)
    {
        // Copies the name and text before sd_bus_error_free releases them.
        BusError failure(error.name != nullptr ? error.name : "",
                         error.message != nullptr ? error.message : "");
        sd_bus_error_free(&error);
        throw failure;
    }
    return reply;
}

std::string BusClient::introspect(const std::string& service,
                                  const std::string& path)
{
    sd_bus_message* reply = call(newCall(
        service, path, "org.freedesktop.DBus.Introspectable", "Introspect"));
    std::string xml;
    dbus::message::read(reply, xml);
    sd_bus_message_unref(reply);
    return xml;
}

std::map<std::string, std::vector<std::string>>
BusClient::managedObjects(const std::string& service, const std::string& path)
{
    sd_bus_message* reply =
        call(newCall(service, path, "org.freedesktop.DBus.ObjectManager",
                     "GetManagedObjects"));
    std::map<std::string, std::vector<std::string>> objects;
    int r = sd_bus_message_enter_container(reply, 'a', "{oa{sa{sv}}}");
    // Entering a container returns a positive value on success, 0 at the end of the array and a
    // negative value on error, so the loop stops on either of the last two.
    while (r > 0 &&
           (r = sd_bus_message_enter_container(reply, 'e', "oa{sa{sv}}")) > 0)
    {
        const char* object = nullptr;
        sd_bus_message_read_basic(reply, 'o', &object);
        // Creates the entry even when the object lists no interfaces.
        auto& interfaces = objects[object];
        sd_bus_message_enter_container(reply, 'a', "{sa{sv}}");
        while (sd_bus_message_enter_container(reply, 'e', "sa{sv}") > 0)
        {
            const char* name = nullptr;
            sd_bus_message_read_basic(reply, 's', &name);
            interfaces.emplace_back(name);
            // Only interface names are wanted, but the property map must be skipped before the
            // entry can be exited.
            sd_bus_message_skip(reply, "a{sv}");
            sd_bus_message_exit_container(reply);
        }
        // Leaves the interface array first, then the object's entry, so the next pass starts at
        // the following object.
        sd_bus_message_exit_container(reply);
        sd_bus_message_exit_container(reply);
    }
    sd_bus_message_unref(reply);
    return objects;
}

void BusClient::watch(const std::string& rule)
{
    sd_bus_slot* slot = nullptr;
    // `this` is stored as callback data; the class is neither copyable nor movable, so the pointer
    // holds until the slot is released.
    int r = sd_bus_add_match(bus, &slot, rule.c_str(), onSignal, this);
    if (r < 0)
    {
        throw std::system_error(-r, std::generic_category(), "match " + rule);
    }
    matches.push_back(slot);
}

int BusClient::onSignal(sd_bus_message* m, void* userdata,
                        sd_bus_error* /*error*/)
{
    static_cast<BusClient*>(userdata)->received.emplace_back(m);
    // Returning 0 lets other matches see the message too, so a signal selected by two rules is
    // recorded twice.
    return 0;
}

bool BusClient::waitUntil(const std::function<bool()>& done,
                          std::chrono::milliseconds deadline)
{
    auto end = std::chrono::steady_clock::now() + deadline * scale;
    for (;;)
    {
        // Drains all pending messages before the condition is tested, so even a zero deadline sees
        // what has already arrived.
        while (sd_bus_process(bus, nullptr) > 0)
        {
        }
        if (done())
        {
            return true;
        }
        auto now = std::chrono::steady_clock::now();
        if (now >= end)
        {
            return false;
        }
        // Sleeps until there is bus activity or the remaining time is over, then loops to process
        // and test again.
        sd_bus_wait(bus, std::chrono::duration_cast<std::chrono::microseconds>(
                             end - now)
                             .count());
    }
}

void BusClient::requestName(const std::string& name, uint64_t flags)
{
    int r = sd_bus_request_name(bus, name.c_str(), flags);
    // A request queued through the flags returns 0 and passes here, although the name is not owned
    // yet.
    if (r < 0)
    {
        throw std::system_error(-r, std::generic_category(), "own " + name);
    }
}

std::string propertiesChangedRule(const std::string& path)
{
    return "type='signal',interface='org.freedesktop.DBus.Properties',"
           "member='PropertiesChanged',path='" +
           path + "'";
}

std::string objectManagerRule(const std::string& path)
{
    // These signals are sent from the manager's own path and name the affected object in their
    // body, so `path` must be the manager's.
    return "type='signal',interface='org.freedesktop.DBus.ObjectManager',"
           "path='" +
           path + "'";
}

} // namespace test
