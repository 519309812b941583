/*
 * Bridges an sd-bus match to a C++ handler: the constructor registers onMessage with this object
 * as userdata, and onMessage wraps each message for the handler.
 */
#include "match.hpp"

#include "request.hpp"

#include <system_error>

namespace dbus
{

Match::Match(Connection& conn, const std::string& rule, Handler handler) :
    conn(conn), handler(std::move(handler))
{
    sd_bus_slot* added = nullptr;
    int r = sd_bus_add_match(conn.get(), &added, rule.c_str(), onMessage, this);
    slot.reset(added);
    // The synchronous AddMatch may have queued other messages for dispatch.
    conn.kick();
    if (r < 0)
    {
        throw std::system_error(-r, std::generic_category(),
                                "Failed to add match " + rule);
    }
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
        // Exceptions must not unwind through sd-bus's C frames.
        self->conn.defer(std::current_exception());
    }
    // Zero lets other matches see the message too; a positive result would end its dispatch.
    return 0;
}

} // namespace dbus
