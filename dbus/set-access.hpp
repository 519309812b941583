#pragma once

// Who may change a value over the bus: root only, whoever the service runs
// as. sd-bus's own check for privileged properties lets through a caller of
// the service's own uid, which stops meaning root once the service has a
// user of its own, or one with CAP_SYS_ADMIN, which it learns from /proc.

#include <systemd/sd-bus.h>

namespace dbus
{

// Whether the sender of `m` is root, by the effective uid the bus reports
// for it; false when that cannot be learnt.
bool senderMaySet(sd_bus_message* m);

// Answers a Set that the sender may not make, in sd-bus's own words for a
// refused privileged property.
int refuseSet(sd_bus_error* error, const char* interface, const char* property);

} // namespace dbus
