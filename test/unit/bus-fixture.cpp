/*
 * Drives both ends of a D-Bus conversation by hand: a helper queues a request on the client, then
 * runs the shared loop until the answer's callback has fired. Method calls end in send(), which
 * turns an asynchronous reply into a blocking wait, while signals arrive through the matches and
 * collect in `signals`. Neither end handles loop events between such runs, so a test decides when
 * they make progress.
 */
#include "bus-fixture.hpp"

#include <system_error>

namespace test
{

BusFixture::BusFixture() :
    service(connect()), client(connect()), server(service, true)
{
    service->request_name(serviceName, 0);
}

std::shared_ptr<dbus::Connection> BusFixture::connect()
{
    sd_bus* made = nullptr;
    int r = sd_bus_new(&made);
    // Takes ownership before any later step can fail, so the throw below also releases a
    // half-configured bus.
    dbus::BusHandle bus(made);
    if (r >= 0)
    {
        r = sd_bus_set_address(bus.get(), daemon.address().c_str());
    }
    if (r >= 0)
    {
        r = sd_bus_set_bus_client(bus.get(), 1);
    }
    if (r >= 0)
    {
        r = sd_bus_start(bus.get());
    }
    if (r < 0)
    {
        throw std::system_error(-r, std::generic_category(), "connect");
    }
    return std::make_shared<dbus::Connection>(io, std::move(bus));
}

bool BusFixture::runUntil(const std::function<bool()>& done,
                          std::chrono::milliseconds deadline)
{
    auto end = std::chrono::steady_clock::now() + deadline;
    while (!done())
    {
        auto now = std::chrono::steady_clock::now();
        if (now >= end)
        {
            return false;
        }
        // Runs at most one handler, so that `done` is checked again after each one, and waits no
        // longer than the time left.
        io.run_one_for(end - now);
    }
    return true;
}

void BusFixture::settle()
{
    // A handler run by one poll can make others ready, so polling repeats until a pass runs none.
    while (io.poll() > 0)
    {
    }
}

std::unique_ptr<Reply> BusFixture::send(sd_bus_message* m)
{
    auto reply = std::make_unique<Reply>();
    bool answered = false;
    struct Waiter
    {
        Reply* reply;
        bool* answered;
    } waiter{reply.get(), &answered};
    auto onReply = [](sd_bus_message* r, void* userdata, sd_bus_error*)
    {
        auto* w = static_cast<Waiter*>(userdata);
        const sd_bus_error* error = sd_bus_message_get_error(r);
        if (error != nullptr)
        {
            w->reply->errorName = error->name;
        }
        // The reply is lent for the length of the callback; this reference keeps it, and ~Reply
        // drops it.
        w->reply->message = sd_bus_message_ref(r);
        *w->answered = true;
        return 0;
    };
    sd_bus_slot* slot = nullptr;
    sd_bus_call_async(client->get(), &slot, m, onReply, &waiter, 0);
    sd_bus_message_unref(m);
    // Sent at once: the client's loop only learns of what the layer queues.
    sd_bus_flush(client->get());
    bool ok = runUntil([&answered] { return answered; });
    // Dropping the slot cancels a call still pending after the deadline, before the throw destroys
    // the waiter its callback would write to.
    sd_bus_slot_unref(slot);
    if (!ok)
    {
        throw std::runtime_error("no reply");
    }
    return reply;
}

std::unique_ptr<Reply> BusFixture::setProperty(const std::string& path,
                                               const std::string& interface,
                                               const std::string& name,
                                               uint8_t value)
{
    return call(path, "org.freedesktop.DBus.Properties", "Set", interface, name,
                std::variant<uint8_t>(value));
}

uint8_t BusFixture::getByte(const std::string& path,
                            const std::string& interface,
                            const std::string& name)
{
    auto reply =
        call(path, "org.freedesktop.DBus.Properties", "Get", interface, name);
    EXPECT_EQ(reply->errorName, "");
    std::variant<uint8_t> value;
    EXPECT_EQ(sim::bus_values::read(reply->message, value), 0);
    return std::get<uint8_t>(value);
}

BusFixture::ManagedObjects BusFixture::managedObjects(const std::string& path)
{
    auto reply =
        call(path, "org.freedesktop.DBus.ObjectManager", "GetManagedObjects");
    EXPECT_EQ(reply->errorName, "");
    ManagedObjects objects;
    EXPECT_EQ(sim::bus_values::read(reply->message, objects), 0);
    return objects;
}

std::map<std::string, uint8_t> changedBytes(const sim::Signal& signal)
{
    // The signal's body begins with the interface name, so that has to be read to reach the map
    // behind it.
    std::string iface;
    std::map<std::string, std::variant<uint8_t>> changed;
    signal.read(iface, changed);
    std::map<std::string, uint8_t> bytes;
    for (const auto& [name, value] : changed)
    {
        bytes[name] = std::get<uint8_t>(value);
    }
    return bytes;
}

// The handler writes to `signals`; `matches` is declared after it and is therefore destroyed
// first.
void BusFixture::watch(const std::string& rule)
{
    matches.push_back(std::make_unique<dbus::Match>(
        *client, rule,
        [this](dbus::Message& m) { signals.emplace_back(m.get()); }));
}

} // namespace test
