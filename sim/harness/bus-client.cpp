/*
 * Connects to a bus, makes blocking method calls and records the signals that match rules select.
 * Signals reach onSignal while waitSignals processes the connection, and it appends them to
 * `received`. Nothing empties that list, so the count given to waitSignals is a total since
 * construction. watch has to come before the action whose signal is expected.
 */
#include "bus-client.hpp"

#include "system-error.hpp"

#include <system_error>

namespace sim
{

namespace
{

sd_bus* connect(const std::string& address)
{
    sd_bus* bus = nullptr;
    checkResult(sd_bus_new(&bus), "sd_bus_new");
    // Owned at once, because the calls below may throw; release hands the connection to the
    // member.
    std::unique_ptr<sd_bus, decltype(&sd_bus_flush_close_unref)> owned(
        bus, &sd_bus_flush_close_unref);
    checkResult(sd_bus_set_address(bus, address.c_str()), "sd_bus_set_address");
    // Makes sd-bus send the Hello call that a message bus requires first.
    checkResult(sd_bus_set_bus_client(bus, 1), "sd_bus_set_bus_client");
    checkResult(sd_bus_start(bus), "connect to " + address);
    return owned.release();
}

} // namespace

BusClient::BusClient(const std::string& address) : bus(connect(address)) {}

MessagePtr BusClient::takeReply(int r, sd_bus_error& error,
                                sd_bus_message* reply)
{
    MessagePtr owned(reply);
    if (r < 0)
    {
        // Copies the texts before the error is freed. Null ones become "", as a std::string cannot
        // be made from null.
        BusError failure(error.name ? error.name : "",
                         error.message ? error.message : "");
        sd_bus_error_free(&error);
        throw failure;
    }
    return owned;
}

std::string BusClient::nameOwner(const std::string& name)
{
    auto reply =
        call("org.freedesktop.DBus", "/org/freedesktop/DBus",
             "org.freedesktop.DBus", "GetNameOwner", "s", name.c_str());
    const char* owner = nullptr;
    checkResult(sd_bus_message_read(reply.get(), "s", &owner),
                "read GetNameOwner");
    // `owner` points into the reply, so it is copied out before the reply is released.
    return owner;
}

// With a null slot the match lasts as long as the connection. It holds `this`, so the client must
// stay at its address.
void BusClient::watch(const std::string& rule)
{
    // Synchronous, so the rule is in force at the bus when this returns.
    checkResult(sd_bus_add_match(get(), nullptr, rule.c_str(),
                                 &BusClient::onSignal, this),
                "add match " + rule);
}

int BusClient::onSignal(sd_bus_message* message, void* userdata,
                        sd_bus_error* /*error*/)
{
    // Nothing may throw through sd-bus.
    try
    {
        // sd-bus drops its own reference after the callback; this one keeps the message alive in
        // the list.
        MessagePtr kept(sd_bus_message_ref(message));
        static_cast<BusClient*>(userdata)->received.push_back(std::move(kept));
    }
    catch (const std::bad_alloc&)
    {
        return -ENOMEM;
    }
    return 0;
}

bool BusClient::waitSignals(size_t count, std::chrono::milliseconds deadline)
{
    auto until = std::chrono::steady_clock::now() + deadline;
    for (;;)
    {
        int r = sd_bus_process(get(), nullptr);
        checkResult(r, "sd_bus_process");
        if (r > 0)
        {
            // Something was handled and more may be queued, so the queue is emptied before
            // counting or sleeping.
            continue;
        }
        // Tested before the time, so signals already here count even with a deadline of 0.
        if (received.size() >= count)
        {
            return true;
        }
        auto left = std::chrono::duration_cast<std::chrono::microseconds>(
            until - std::chrono::steady_clock::now());
        if (left.count() <= 0)
        {
            return false;
        }
        checkResult(
            sd_bus_wait(get(), static_cast<std::uint64_t>(left.count())),
            "sd_bus_wait");
    }
}

} // namespace sim
