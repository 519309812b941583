#include "set-access.hpp"

#include "bus-handles.hpp"

namespace dbus
{

bool senderMaySet(sd_bus_message* m)
{
    sd_bus_creds* queried = nullptr;
    if (m == nullptr ||
        sd_bus_query_sender_creds(m, SD_BUS_CREDS_EUID, &queried) < 0)
    {
        return false;
    }
    CredsHandle creds(queried);
    // A uid read from the sender's /proc entry may belong to a process that
    // took its pid since: only the bus's word counts.
    if ((sd_bus_creds_get_augmented_mask(creds.get()) & SD_BUS_CREDS_EUID) != 0)
    {
        return false;
    }
    uid_t euid = 0;
    return sd_bus_creds_get_euid(creds.get(), &euid) >= 0 && euid == 0;
}

int refuseSet(sd_bus_error* error, const char* interface, const char* property)
{
    return sd_bus_error_setf(error, SD_BUS_ERROR_ACCESS_DENIED,
                             "Access to %s.%s() not permitted.", interface,
                             property);
}

} // namespace dbus
