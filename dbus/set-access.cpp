#include "set-access.hpp"

#include "bus-handles.hpp"

#include <optional>

namespace dbus
{

namespace
{

// The sender's effective uid as the bus reports it; none when it cannot be
// learnt.
std::optional<uid_t> euidOf(sd_bus_message* m)
{
    sd_bus_creds* queried = nullptr;
    if (sd_bus_query_sender_creds(m, SD_BUS_CREDS_EUID, &queried) < 0)
    {
        return std::nullopt;
    }
    CredsHandle creds(queried);
    // A uid read from the sender's /proc entry may belong to a process that
    // took its pid since: only the bus's word counts.
    uid_t euid = 0;
    if ((sd_bus_creds_get_augmented_mask(creds.get()) & SD_BUS_CREDS_EUID) !=
            0 ||
        sd_bus_creds_get_euid(creds.get(), &euid) < 0)
    {
        return std::nullopt;
    }
    return euid;
}

} // namespace

bool SetAccess::sender_may_set(sd_bus_message* m)
{
    if (m == nullptr)
    {
        return false;
    }
    // Without a sender the peer is at the socket's other end, which the
    // kernel names without a question on the bus: nothing to remember.
    const char* sender = sd_bus_message_get_sender(m);
    if (sender != nullptr && sender == lastSender)
    {
        return lastEuid == 0;
    }
    std::optional<uid_t> euid = euidOf(m);
    if (!euid)
    {
        return false;
    }
    if (sender != nullptr)
    {
        lastSender = sender;
        lastEuid = *euid;
    }
    return *euid == 0;
}

int refuseSet(sd_bus_error* error, const char* interface, const char* property)
{
    return sd_bus_error_setf(error, SD_BUS_ERROR_ACCESS_DENIED,
                             "Access to %s.%s() not permitted.", interface,
                             property);
}

} // namespace dbus
