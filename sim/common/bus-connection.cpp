/*
 * Couples an sd-bus connection to an event loop through one fd watch and at most one timer.
 * rearm() sets both from what sd-bus asks for, and when either fires, onWakeUp() processes the
 * connection until it is idle and rearms. The blocking operations rearm before they check their
 * result, so the loop stays in step even when they throw. Once processing fails, watch and timer
 * are removed and the loss is reported.
 */
#include "bus-connection.hpp"

#include "system-error.hpp"

#include <cstdint>
#include <cstring>
#include <iostream>
#include <stdexcept>
#include <system_error>

namespace sim
{

namespace
{

sd_bus* newBus()
{
    sd_bus* bus = nullptr;
    checkResult(sd_bus_new(&bus), "sd_bus_new");
    return bus;
}

} // namespace

BusConnection::BusConnection(EventLoop& eventLoop, const std::string& address,
                             const char* description) :
    loop(eventLoop),
    bus(newBus())
{
    checkResult(sd_bus_set_address(get(), address.c_str()),
                "sd_bus_set_address");
    // Makes sd-bus say Hello to the daemon during the handshake, which is what gives the
    // connection its unique name.
    checkResult(sd_bus_set_bus_client(get(), 1), "sd_bus_set_bus_client");
    checkResult(sd_bus_set_description(get(), description),
                "sd_bus_set_description");
    checkResult(sd_bus_start(get()), "connect to " + address);
    fd = sd_bus_get_fd(get());
    checkResult(fd, "sd_bus_get_fd");
    rearm();
}

BusConnection::~BusConnection()
{
    // The callbacks hold `this`, so they must go before the members do; closing the bus then
    // closes the fd they watched.
    stopWatching();
}

void BusConnection::requestName(const char* name)
{
    int r = sd_bus_request_name(get(), name, 0);
    rearm();
    if (r == -EEXIST)
    {
        throw std::runtime_error(std::string(name) +
                                 " is owned by another peer");
    }
    if (r == -EALREADY)
    {
        throw std::runtime_error(std::string(name) + " is owned already");
    }
    checkResult(r, std::string("request ") + name);
}

void BusConnection::releaseName(const char* name)
{
    int r = sd_bus_release_name(get(), name);
    rearm();
    if (r == -ESRCH)
    {
        throw std::runtime_error(std::string(name) + " is not owned");
    }
    checkResult(r, std::string("release ") + name);
}

void BusConnection::send(sd_bus_message* message)
{
    int r = sd_bus_send(get(), message, nullptr);
    // sd_bus_send() may only queue the message, so the flush blocks until it is written; its
    // result replaces that of the send.
    if (r >= 0)
    {
        r = sd_bus_flush(get());
    }
    rearm();
    checkResult(r, "send a signal");
}

std::string BusConnection::uniqueName() const
{
    const char* name = nullptr;
    return sd_bus_get_unique_name(get(), &name) < 0 ? "" : name;
}

void BusConnection::onWakeUp()
{
    int r = 0;
    // One call handles at most one message; a positive result means there may be more to do, 0
    // that the connection is idle.
    do
    {
        r = sd_bus_process(get(), nullptr);
    } while (r > 0);
    if (r < 0)
    {
        // The bus daemon went away. Watching a dead socket would only spin.
        stopWatching();
        if (lostHandler)
        {
            lostHandler();
            return;
        }
        // The launcher learns that from the daemon's pidfd and shuts down.
        std::cerr << "velkorn-sim: bus connection lost: " << std::strerror(-r)
                  << '\n';
        return;
    }
    rearm();
}

// A blocking call may have queued incoming messages without the fd staying
// readable; the deadline sd-bus then reports (0) covers them.
void BusConnection::rearm()
{
    int events = sd_bus_get_events(get());
    std::uint64_t usec = 0;
    if (events < 0 || sd_bus_get_timeout(get(), &usec) < 0)
    {
        stopWatching();
        return;
    }
    loop.watch(fd, static_cast<short>(events), [this](short) { onWakeUp(); });
    if (timer)
    {
        loop.cancelTimer(*timer);
        timer.reset();
    }
    // UINT64_MAX means sd-bus has no deadline, so no timer is set; 0 becomes a time point already
    // past.
    if (usec != UINT64_MAX)
    {
        // sd-bus deadlines are CLOCK_MONOTONIC, like steady_clock here.
        timer = loop.addTimer(
            EventLoop::Clock::time_point(std::chrono::microseconds(usec)),
            [this]
            {
                // This timer has fired, so its id is dropped before rearm() could try to cancel
                // it.
                timer.reset();
                onWakeUp();
            });
    }
}

void BusConnection::stopWatching()
{
    if (fd >= 0)
    {
        loop.unwatch(fd);
    }
    if (timer)
    {
        loop.cancelTimer(*timer);
        timer.reset();
    }
}

} // namespace sim
