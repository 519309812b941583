#include "connection.hpp"

#include "request.hpp"

#include <boost/asio/post.hpp>

#include <system_error>

namespace dbus
{
namespace
{

BusHandle openDefaultBus()
{
    sd_bus* bus = nullptr;
    int r = sd_bus_open(&bus);
    if (r < 0)
    {
        throw std::system_error(-r, std::generic_category(),
                                "Failed to connect to bus");
    }
    return BusHandle(bus);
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

Connection::Connection(boost::asio::io_context& io, BusHandle bus) :
    io(io), bus(std::move(bus)),
    loop(std::make_shared<BusLoop>(io, this->bus.get()))
{
    loop->kick();
}

Connection::~Connection()
{
    // Before the bus closes: a wait still pending must not touch it.
    loop->detach();
}

std::string Connection::unique_name() const
{
    const char* name = nullptr;
    int r = sd_bus_get_unique_name(bus.get(), &name);
    if (r < 0)
    {
        throw std::system_error(-r, std::generic_category(),
                                "Failed to get unique name");
    }
    return name;
}

std::string Connection::name_owner(const std::string& name)
{
    sd_bus_creds* found = nullptr;
    int r = sd_bus_get_name_creds(bus.get(), name.c_str(),
                                  SD_BUS_CREDS_UNIQUE_NAME, &found);
    CredsHandle creds(found);
    loop->kick();
    const char* unique = nullptr;
    std::string owner;
    if (r >= 0 && sd_bus_creds_get_unique_name(creds.get(), &unique) >= 0)
    {
        owner = unique;
    }
    return owner;
}

void Connection::request_name(const std::string& name, uint64_t flags)
{
    int r = sd_bus_request_name(bus.get(), name.c_str(), flags);
    // The synchronous call may have queued other messages for dispatch.
    loop->kick();
    if (r < 0)
    {
        throw std::system_error(-r, std::generic_category(),
                                "Failed to request bus name " + name);
    }
}

int Connection::newMethodCall(MessageHandle& call, const std::string& service,
                              const std::string& path,
                              const std::string& interface,
                              const std::string& method)
{
    sd_bus_message* made = nullptr;
    int r = sd_bus_message_new_method_call(bus.get(), &made, service.c_str(),
                                           path.c_str(), interface.c_str(),
                                           method.c_str());
    call.reset(made);
    return r;
}

void Connection::callAsync(MessageHandle call, int built, uint64_t timeoutUsec,
                           ReplyCallback callback)
{
    auto pending = std::make_unique<PendingCall>(
        PendingCall{std::move(callback), loop.get()});
    int r = built;
    if (r >= 0)
    {
        sd_bus_slot* sent = nullptr;
        r = sd_bus_call_async(bus.get(), &sent, call.get(), onReply,
                              pending.get(), timeoutUsec);
        SlotHandle slot(sent);
        if (r >= 0)
        {
            sd_bus_slot_set_destroy_callback(slot.get(), freePendingCall);
            // The slot owns it now; its destroy callback frees it.
            static_cast<void>(pending.release());
            // The bus keeps the slot until the reply, the timeout or the
            // close, once this reference goes.
            sd_bus_slot_set_floating(slot.get(), 1);
        }
    }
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
