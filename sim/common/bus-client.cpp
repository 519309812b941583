/*
 * Runs one sd-bus connection synchronously: a request is built as a message, sent with a blocking
 * call, and its reply decoded by bus_values or turned into a thrown BusError. Match rules added
 * with watch() feed a callback that appends to a single list of recorded signals. Signals that
 * arrive during a blocking call stay queued inside sd-bus until waitUntil() dispatches them, so a
 * caller watches first, triggers the action next and then waits.
 */
#include "bus-client.hpp"

#include "system-error.hpp"

#include <system_error>

namespace sim
{

namespace
{

constexpr const char* propertiesChanged =
    "type='signal',interface='org.freedesktop.DBus.Properties',"
    "member='PropertiesChanged'";

// sd-bus hands out null for a header field the message lacks, and a std::string must not be built
// from null.
std::string textOrEmpty(const char* text)
{
    return text != nullptr ? text : "";
}

BusPtr connect(const std::string& address)
{
    sd_bus* raw = nullptr;
    checkResult(sd_bus_new(&raw), "sd_bus_new");
    // Owned before the next step that can fail, so a throw still releases the half-built
    // connection.
    BusPtr bus(raw);
    checkResult(sd_bus_set_address(raw, address.c_str()), "sd_bus_set_address");
    // Makes sd-bus open with the Hello call a bus daemon demands, which is also what earns the
    // connection its unique name.
    checkResult(sd_bus_set_bus_client(raw, 1), "sd_bus_set_bus_client");
    checkResult(sd_bus_start(raw), "connect to " + address);
    return bus;
}

} // namespace

// Takes a reference of its own, because sd-bus drops its one once the callback has returned.
Signal::Signal(sd_bus_message* m) :
    sender(textOrEmpty(sd_bus_message_get_sender(m))),
    path(textOrEmpty(sd_bus_message_get_path(m))),
    interface(textOrEmpty(sd_bus_message_get_interface(m))),
    member(textOrEmpty(sd_bus_message_get_member(m))),
    message(sd_bus_message_ref(m))
{
}

sd_bus_message* Signal::raw() const
{
    // The true rewinds the whole message rather than the innermost open container, so a read that
    // stopped halfway does not affect the next.
    sd_bus_message_rewind(message.get(), true);
    return message.get();
}

BusClient::BusClient(const std::string& address, int deadlineScale) :
    bus(connect(address)), scale(deadlineScale)
{
}

std::string BusClient::uniqueName() const
{
    const char* name = nullptr;
    // Waits for the Hello reply if it is still outstanding, as the bus assigns the name there.
    checkResult(sd_bus_get_unique_name(get(), &name), "sd_bus_get_unique_name");
    return name;
}

MessagePtr BusClient::newCall(const std::string& service,
                              const std::string& path,
                              const std::string& interface,
                              const std::string& method)
{
    sd_bus_message* m = nullptr;
    checkResult(sd_bus_message_new_method_call(get(), &m, service.c_str(),
                                               path.c_str(), interface.c_str(),
                                               method.c_str()),
                "new call of " + method);
    return MessagePtr(m);
}

MessagePtr BusClient::call(MessagePtr m, std::chrono::milliseconds timeout)
{
    sd_bus_error error{};
    sd_bus_message* reply = nullptr;
    // With a scale of 3 the default 10 s becomes 30,000,000 µs. Zero does not mean "no wait":
    // sd-bus then applies its own default timeout.
    auto usec =
        std::chrono::duration_cast<std::chrono::microseconds>(timeout * scale);
    int r = sd_bus_call(get(), m.get(), static_cast<uint64_t>(usec.count()),
                        &error, &reply);
    return takeReply(r, error, reply);
}

MessagePtr BusClient::takeReply(int r, sd_bus_error& error,
                                sd_bus_message* reply)
{
    // Owned before the check, so the reply is released on the throwing path too.
    MessagePtr owned(reply);
    if (r < 0)
    {
        // Copies the texts before the error that holds them is freed. Each negative result ends
        // here, so a timeout is thrown as BusError just like an error reply.
        BusError failure(textOrEmpty(error.name), textOrEmpty(error.message));
        sd_bus_error_free(&error);
        throw failure;
    }
    return owned;
}

std::string BusClient::introspect(const std::string& service,
                                  const std::string& path)
{
    MessagePtr reply = call(newCall(
        service, path, "org.freedesktop.DBus.Introspectable", "Introspect"));
    std::string xml;
    checkResult(bus_values::read(reply.get(), xml), "read Introspect");
    return xml;
}

std::map<std::string, std::vector<std::string>>
BusClient::managedObjects(const std::string& service, const std::string& path)
{
    // The properties are skipped: only the interfaces' names are wanted.
    using Properties = std::vector<
        std::pair<std::string, std::variant<bus_values::OtherContents>>>;
    using Interfaces = std::vector<std::pair<std::string, Properties>>;
    MessagePtr reply =
        call(newCall(service, path, "org.freedesktop.DBus.ObjectManager",
                     "GetManagedObjects"));
    std::vector<std::pair<ObjectPath, Interfaces>> listed;
    checkResult(bus_values::read(reply.get(), listed),
                "read GetManagedObjects");
    std::map<std::string, std::vector<std::string>> objects;
    for (const auto& [object, interfaces] : listed)
    {
        // Creates the entry even for an object without interfaces, so its path is still listed.
        auto& names = objects[object.str];
        for (const auto& [name, properties] : interfaces)
        {
            names.push_back(name);
        }
    }
    return objects;
}

std::string BusClient::nameOwner(const std::string& name)
{
    auto reply =
        call("org.freedesktop.DBus", "/org/freedesktop/DBus",
             "org.freedesktop.DBus", "GetNameOwner", "s", name.c_str());
    std::string owner;
    checkResult(bus_values::read(reply.get(), owner), "read GetNameOwner");
    return owner;
}

void BusClient::requestName(const std::string& name, uint64_t flags)
{
    checkResult(sd_bus_request_name(get(), name.c_str(), flags), "own " + name);
}

void BusClient::watch(const std::string& rule)
{
    // Holding the slot ties the match to this client: releasing it ends the subscription. The
    // callback keeps `this`, so the client must stay at its address.
    sd_bus_slot* slot = nullptr;
    // Synchronous, so the rule is in force at the bus when this returns.
    checkResult(sd_bus_add_match(get(), &slot, rule.c_str(),
                                 &BusClient::onSignal, this),
                "add match " + rule);
    matches.emplace_back(slot);
}

int BusClient::onSignal(sd_bus_message* m, void* userdata, sd_bus_error* error)
{
    auto* self = static_cast<BusClient*>(userdata);
    return guarded(error,
                   [self, m]
                   {
                       self->received.emplace_back(m);
                       // Zero lets sd-bus go on to further matches, so a signal that two watched
                       // rules select is recorded twice.
                       return 0;
                   });
}

bool BusClient::waitUntil(const std::function<bool()>& done,
                          std::chrono::milliseconds deadline)
{
    auto until = std::chrono::steady_clock::now() + deadline * scale;
    for (;;)
    {
        int r = sd_bus_process(get(), nullptr);
        // Something was handled and more may be queued; `done` is asked only after the queue is
        // drained.
        if (r > 0)
        {
            continue;
        }
        // A lost connection brings nothing more: what has come is all.
        if (done() || r < 0)
        {
            return done();
        }
        auto left = std::chrono::duration_cast<std::chrono::microseconds>(
            until - std::chrono::steady_clock::now());
        // Checked after `done`, so even a deadline of 0 processes what is queued and asks once.
        if (left.count() <= 0)
        {
            return false;
        }
        // Wakes for traffic, at the time limit or on an interrupting signal; in each case the loop
        // processes again and recomputes the time left.
        r = sd_bus_wait(get(), static_cast<uint64_t>(left.count()));
        if (r < 0 && r != -EINTR)
        {
            return done();
        }
    }
}

// Counts from the start of recording, not from this call: with 2 signals recorded, waiting for one
// more takes a count of 3.
bool BusClient::waitSignals(size_t count, std::chrono::milliseconds deadline)
{
    return waitUntil([this, count] { return received.size() >= count; },
                     deadline);
}

std::string propertiesChangedRule(const std::string& path)
{
    return propertiesChanged + std::string(",path='") + path + "'";
}

std::string propertiesChangedBelowRule(const std::string& pathNamespace)
{
    // Matches by whole path elements: /a selects /a and /a/b, but not /ab.
    return propertiesChanged + std::string(",path_namespace='") +
           pathNamespace + "'";
}

// Names no member, so InterfacesAdded and InterfacesRemoved both match. The path is that of the
// emitting manager, not of the object added or removed.
std::string objectManagerRule(const std::string& path)
{
    return "type='signal',interface='org.freedesktop.DBus.ObjectManager',"
           "path='" +
           path + "'";
}

} // namespace sim
