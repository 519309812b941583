#pragma once

#include "transaction.hpp"

#include <systemd/sd-bus.h>

#include <cstdint>

namespace dbus
{

// The transaction id of records written while handling message `m`:
// derived from its sender and serial, so all records of one request share it.
inline uint64_t transactionIdOf(sd_bus_message* m)
{
    if (m == nullptr)
    {
        return logging::transaction::id();
    }
    const char* sender = sd_bus_message_get_sender(m);
    uint64_t cookie = 0;
    sd_bus_message_get_cookie(m, &cookie);
    return logging::transaction::idOf(sender != nullptr ? sender : "", cookie);
}

} // namespace dbus
