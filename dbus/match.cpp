#include "match.hpp"

#include "request.hpp"

#include <system_error>

namespace dbus
{
namespace
{

std::string textOrEmpty(const char* text)
{
    return text != nullptr ? text : "";
}

} // namespace

std::string Message::get_sender() const
{
    return textOrEmpty(sd_bus_message_get_sender(m));
}

std::string Message::get_path() const
{
    return textOrEmpty(sd_bus_message_get_path(m));
}

std::string Message::get_member() const
{
    return textOrEmpty(sd_bus_message_get_member(m));
}

Match::Match(Connection& conn, const std::string& rule, Handler handler) :
    conn(conn), handler(std::move(handler))
{
    int r = sd_bus_add_match(conn.get(), &slot, rule.c_str(), onMessage, this);
    // The synchronous AddMatch may have queued other messages for dispatch.
    conn.kick();
    if (r < 0)
    {
        throw std::system_error(-r, std::generic_category(),
                                "Failed to add match " + rule);
    }
}

Match::~Match()
{
    sd_bus_slot_unref(slot);
}

int Match::onMessage(sd_bus_message* m, void* userdata, sd_bus_error* /*error*/)
{
    auto* self = static_cast<Match*>(userdata);
    logging::transaction::Scope scope(transactionIdOf(m));
    try
    {
        Message message(m);
        self->handler(message);
    }
    catch (...)
    {
        self->conn.defer(std::current_exception());
    }
    return 0;
}

} // namespace dbus
