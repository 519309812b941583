/*
 * Copies the sender out, since std::string cannot take a null pointer.
 */
#include "message.hpp"

namespace dbus
{

std::string Message::get_sender() const
{
    const char* sender = sd_bus_message_get_sender(m);
    return sender != nullptr ? sender : "";
}

} // namespace dbus
