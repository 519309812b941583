#pragma once

#include "bus-handles.hpp"
#include "event-loop.hpp"

#include <systemd/sd-bus.h>

#include <functional>
#include <optional>
#include <string>

namespace sim
{

// A client connection to the platform's bus, driven by a program's loop
// (the launcher's, or an observer's): after every use it watches exactly the
// events and the deadline sd-bus asks for (sd_bus_get_events,
// sd_bus_get_timeout), and on each wake-up processes the connection until it is
// idle.
class BusConnection
{
  public:
    // Starts connecting; the loop completes the handshake. Throws.
    BusConnection(EventLoop& loop, const std::string& address,
                  const char* description);
    ~BusConnection();
    BusConnection(const BusConnection&) = delete;
    BusConnection& operator=(const BusConnection&) = delete;

    sd_bus* get() const
    {
        return bus.get();
    }
    // Blocks for one round trip to the bus daemon, so that a control
    // command is done when it replies. Throws with the reason.
    void requestName(const char* name);
    void releaseName(const char* name);
    // Sends `message` and waits until it is written to the bus, so that it
    // has left before the control command that caused it replies.
    void send(sd_bus_message* message);
    std::string uniqueName() const;
    // Runs `lost` instead of reporting on stderr when the bus daemon goes
    // away.
    void onLost(std::function<void()> lost)
    {
        lostHandler = std::move(lost);
    }
    // Watches what sd-bus asks for now: needed after using get() directly
    // (a call, a match), which may queue messages or outgoing data.
    void rearm();

  private:
    void onWakeUp();
    void stopWatching();

    EventLoop& loop;
    BusPtr bus;
    int fd = -1;
    std::optional<EventLoop::TimerId> timer;
    std::function<void()> lostHandler;
};

} // namespace sim
