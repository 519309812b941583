#pragma once

#include "bus-connection.hpp"
#include "event-loop.hpp"
#include "platform/event-log.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace sim
{

// The host state service's two connections to the system bus: the owner,
// which serves the object and owns the name while present, and a bystander
// that owns no name, for spoofed signals. On request it outlives a restart
// of the bus daemon by connecting again, as often as the bus goes.
class HostBusLink
{
  public:
    struct Hooks
    {
        // Serves the object on a new owner connection; throws.
        std::function<void(BusConnection& owner)> serve;
        // The bus went; what belonged to it is gone.
        std::function<void()> lost;
        // The name is owned again after a reconnection: tell the clients
        // that started meanwhile.
        std::function<void()> back;
    };

    // Connects both and serves the object (owning the name when
    // `present`). Throws.
    HostBusLink(EventLoop& loop, EventLog& events, std::string address,
                bool present, Hooks hooks);
    ~HostBusLink();
    HostBusLink(const HostBusLink&) = delete;
    HostBusLink& operator=(const HostBusLink&) = delete;

    // From now on a lost bus is connected to again, with both connections
    // opened anew, the object served, the name claimed again if present.
    // Logs "host-bus-lost" and "host-bus-back". Without it a lost bus is
    // only reported on stderr: the launcher ends with its bus daemon.
    void reconnectWhenLost();

    // Releases or claims the name; throws if that is the case already.
    // Logs "host-present" or "host-absent".
    void setPresent(bool present);
    bool present() const
    {
        return isPresent;
    }

    // The connections to send on, or null while the bus is away.
    BusConnection* owner() const
    {
        return lost ? nullptr : ownerConnection.get();
    }
    BusConnection* bystander() const
    {
        return lost ? nullptr : bystanderConnection.get();
    }

  private:
    void connect();
    void onLost();
    void reconnect();
    static int onNameClaimedAgain(sd_bus_message* reply, void* userdata,
                                  sd_bus_error* error);

    EventLoop& loop;
    EventLog& events;
    std::string address;
    bool isPresent;
    Hooks hooks;
    bool lost = false;
    std::optional<EventLoop::TimerId> reconnectTimer;
    // Null only while a reconnection has not got through.
    std::unique_ptr<BusConnection> ownerConnection;
    std::unique_ptr<BusConnection> bystanderConnection;
};

} // namespace sim
