#pragma once

#include "event-loop.hpp"

#include <systemd/sd-bus.h>

#include <memory>
#include <optional>
#include <string>

namespace sim
{

// A client connection of the launcher to the platform's bus, driven by the
// launcher's loop: after every use it watches exactly the events and the
// deadline sd-bus asks for (sd_bus_get_events, sd_bus_get_timeout), and on
// each wake-up processes the connection until it is idle.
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

  private:
    struct Closer
    {
        void operator()(sd_bus* connection) const
        {
            sd_bus_flush_close_unref(connection);
        }
    };

    void onWakeUp();
    // A blocking call may have queued incoming messages without the fd
    // staying readable; the deadline sd-bus then reports (0) covers them.
    void rearm();
    void stopWatching();

    EventLoop& loop;
    std::unique_ptr<sd_bus, Closer> bus;
    int fd = -1;
    std::optional<EventLoop::TimerId> timer;
};

} // namespace sim
