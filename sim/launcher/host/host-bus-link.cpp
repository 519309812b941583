#include "host/host-bus-link.hpp"

#include "bus-handles.hpp"
#include "host/host-state-value.hpp"
#include "system-error.hpp"

#include <chrono>
#include <iostream>

namespace sim
{

namespace
{
// Between two tries to reach a bus that is not back yet.
constexpr std::chrono::milliseconds retryDelay(200);
} // namespace

HostBusLink::HostBusLink(EventLoop& eventLoop, EventLog& eventLog,
                         std::string busAddress, bool startPresent,
                         Hooks linkHooks) :
    loop(eventLoop),
    events(eventLog), address(std::move(busAddress)), isPresent(startPresent),
    hooks(std::move(linkHooks))
{
    connect();
    if (isPresent)
    {
        ownerConnection->requestName(host_state::busName);
    }
}

HostBusLink::~HostBusLink()
{
    if (reconnectTimer)
    {
        loop.cancelTimer(*reconnectTimer);
    }
}

void HostBusLink::reconnectWhenLost()
{
    ownerConnection->onLost([this] { onLost(); });
    bystanderConnection->onLost([this] { onLost(); });
}

// Both connections and the object on the owner's; the name is the
// caller's.
void HostBusLink::connect()
{
    ownerConnection =
        std::make_unique<BusConnection>(loop, address, "host-state");
    bystanderConnection =
        std::make_unique<BusConnection>(loop, address, "host-state-spoofer");
    hooks.serve(*ownerConnection);
}

// Both connections go when the daemon does; the first to notice starts
// one reconnection, outside the connection's own handler, which must not
// destroy it.
void HostBusLink::onLost()
{
    if (lost)
    {
        return;
    }
    lost = true;
    hooks.lost();
    events.add("host-bus-lost");
    reconnectTimer =
        loop.addTimer(EventLoop::Clock::now(), [this] { reconnect(); });
}

void HostBusLink::reconnect()
{
    reconnectTimer.reset();
    try
    {
        connect();
        reconnectWhenLost();
        if (isPresent)
        {
            checkResult(sd_bus_request_name_async(
                            ownerConnection->get(), nullptr,
                            host_state::busName, 0,
                            &HostBusLink::onNameClaimedAgain, this),
                        std::string("request ") + host_state::busName);
            ownerConnection->rearm();
        }
    }
    catch (const std::exception&)
    {
        // Without socket activation the daemon's socket is back only once
        // the daemon is: try again shortly.
        ownerConnection.reset();
        bystanderConnection.reset();
        reconnectTimer = loop.addTimer(EventLoop::Clock::now() + retryDelay,
                                       [this] { reconnect(); });
        return;
    }
    lost = false;
    if (!isPresent)
    {
        events.add("host-bus-back");
    }
}

int HostBusLink::onNameClaimedAgain(sd_bus_message* reply, void* userdata,
                                    sd_bus_error* error)
{
    auto* self = static_cast<HostBusLink*>(userdata);
    if (const sd_bus_error* failed = sd_bus_message_get_error(reply))
    {
        std::cerr << "velkorn-sim: host state: " << host_state::busName
                  << " not claimed again: " << failed->message << std::endl;
        return 0;
    }
    int r = guarded(error,
                    [self]
                    {
                        self->hooks.back();
                        self->events.add("host-bus-back");
                        return 0;
                    });
    if (sd_bus_error_is_set(error))
    {
        std::cerr << "velkorn-sim: host state: signalling the state again: "
                  << error->message << std::endl;
    }
    return r;
}

void HostBusLink::setPresent(bool wanted)
{
    // While the bus is away the reconnection claims the name, or not.
    if (!lost && wanted)
    {
        ownerConnection->requestName(host_state::busName);
    }
    else if (!lost)
    {
        ownerConnection->releaseName(host_state::busName);
    }
    isPresent = wanted;
    events.add(isPresent ? "host-present" : "host-absent");
}

} // namespace sim
