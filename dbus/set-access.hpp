#pragma once

// Who may change a value over the bus: root only, whoever the service runs
// as. sd-bus's own check for privileged properties lets through a caller of
// the service's own uid, which stops meaning root once the service has a
// user of its own, or one with CAP_SYS_ADMIN, which it learns from /proc.

#include <sys/types.h>
#include <systemd/sd-bus.h>

#include <string>

namespace dbus
{

// One per connection: the senders it remembers are that bus's.
class SetAccess
{
  public:
    // Whether the sender of `m` is root, by the effective uid the bus
    // reports for it; false when that cannot be learnt.
    bool sender_may_set(sd_bus_message* m);

  private:
    // The last sender asked about, so that a client's run of Sets costs one
    // question to the bus, not one per Set. A unique name is never given to
    // another connection, and the bus fixes a connection's uid when it
    // connects, so the answer holds as long as the connection.
    std::string lastSender;
    uid_t lastEuid = 0;
};

// Answers a Set that the sender may not make, in sd-bus's own words for a
// refused privileged property.
int refuseSet(sd_bus_error* error, const char* interface, const char* property);

} // namespace dbus
