#include "connection.hpp"

#include "request.hpp"

#include <boost/asio/post.hpp>

#include <system_error>

namespace dbus
{
namespace
{

sd_bus* openDefaultBus()
{
    sd_bus* bus = nullptr;
    int r = sd_bus_open(&bus);
    if (r < 0)
    {
        throw std::system_error(-r, std::generic_category(),
                                "Failed to connect to bus");
    }
    return bus;
}

// Owned by the call's slot and freed with it, whether or not the reply
// ever comes (the bus may be closed first).
struct PendingCall
{
    std::function<void(const boost::system::error_code&, sd_bus_message*)>
        callback;
    BusLoop* loop;
};

// An error reply as its errno (a timeout arrives as a synthetic error
// reply).
boost::system::error_code replyError(sd_bus_message* reply)
{
    if (sd_bus_message_is_method_error(reply, nullptr) != 0)
    {
        return {sd_bus_message_get_errno(reply),
                boost::system::system_category()};
    }
    return {};
}

int onReply(sd_bus_message* reply, void* userdata, sd_bus_error* /*unused*/)
{
    auto* call = static_cast<PendingCall*>(userdata);
    logging::transaction::Scope scope(transactionIdOf(reply));
    try
    {
        call->callback(replyError(reply), reply);
    }
    catch (...)
    {
        call->loop->defer(std::current_exception());
    }
    return 0;
}

void freePendingCall(void* userdata)
{
    delete static_cast<PendingCall*>(userdata);
}

} // namespace

Connection::Connection(boost::asio::io_context& io) :
    Connection(io, openDefaultBus())
{
}

Connection::Connection(boost::asio::io_context& io, sd_bus* bus) :
    io(io), bus(bus)
{
    try
    {
        loop = std::make_shared<BusLoop>(io, bus);
    }
    catch (...)
    {
        sd_bus_flush_close_unref(bus);
        throw;
    }
    loop->kick();
}

Connection::~Connection()
{
    loop->detach();
    sd_bus_flush_close_unref(bus);
}

std::string Connection::unique_name() const
{
    const char* name = nullptr;
    int r = sd_bus_get_unique_name(bus, &name);
    if (r < 0)
    {
        throw std::system_error(-r, std::generic_category(),
                                "Failed to get unique name");
    }
    return name;
}

std::string Connection::name_owner(const std::string& name)
{
    sd_bus_creds* creds = nullptr;
    int r = sd_bus_get_name_creds(bus, name.c_str(), SD_BUS_CREDS_UNIQUE_NAME,
                                  &creds);
    loop->kick();
    const char* unique = nullptr;
    std::string owner;
    if (r >= 0 && sd_bus_creds_get_unique_name(creds, &unique) >= 0)
    {
        owner = unique;
    }
    sd_bus_creds_unref(creds);
    return owner;
}

void Connection::request_name(const std::string& name, uint64_t flags)
{
    int r = sd_bus_request_name(bus, name.c_str(), flags);
    // The synchronous call may have queued other messages for dispatch.
    loop->kick();
    if (r < 0)
    {
        throw std::system_error(-r, std::generic_category(),
                                "Failed to request bus name " + name);
    }
}

int Connection::newMethodCall(sd_bus_message** call, const std::string& service,
                              const std::string& path,
                              const std::string& interface,
                              const std::string& method)
{
    return sd_bus_message_new_method_call(bus, call, service.c_str(),
                                          path.c_str(), interface.c_str(),
                                          method.c_str());
}

void Connection::callAsync(sd_bus_message* call, int built,
                           uint64_t timeoutUsec, ReplyCallback callback)
{
    auto pending = std::make_unique<PendingCall>(
        PendingCall{std::move(callback), loop.get()});
    int r = built;
    if (r >= 0)
    {
        sd_bus_slot* slot = nullptr;
        r = sd_bus_call_async(bus, &slot, call, onReply, pending.get(),
                              timeoutUsec);
        if (r >= 0)
        {
            sd_bus_slot_set_destroy_callback(slot, freePendingCall);
            // The slot owns it now; its destroy callback frees it.
            static_cast<void>(pending.release());
            // The bus keeps the slot until the reply, the timeout or the
            // close.
            sd_bus_slot_set_floating(slot, 1);
            sd_bus_slot_unref(slot);
        }
    }
    sd_bus_message_unref(call);
    if (r < 0)
    {
        // Never from inside the caller: it may not be ready for its handler
        // yet, just as it would not be for a reply.
        boost::asio::post(io, [pending = std::move(pending),
                               ec = boost::system::error_code(
                                   -r, boost::system::system_category())]
                          { pending->callback(ec, nullptr); });
        return;
    }
    loop->kick();
}

} // namespace dbus
