#include "bus-loop.hpp"

#include <boost/asio/post.hpp>

#include <chrono>
#include <poll.h>
#include <system_error>

namespace dbus
{
namespace
{

// Steps of sd_bus_process in one pass: a few dozen messages, then the
// loop's timers and other descriptors get their turn.
constexpr int passSteps = 32;

} // namespace

BusLoop::BusLoop(boost::asio::io_context& io, sd_bus* bus) :
    bus(bus), socket(io), deadline(io)
{
    int fd = sd_bus_get_fd(bus);
    if (fd < 0)
    {
        throw std::system_error(-fd, std::generic_category(),
                                "Failed to get bus fd");
    }
    // The descriptor stays sd-bus's: detach() releases it without closing.
    socket.assign(fd);
}

void BusLoop::kick()
{
    if (passScheduled || processing || bus == nullptr)
    {
        return;
    }
    passScheduled = true;
    boost::asio::post(socket.get_executor(),
                      [self = shared_from_this()] { self->process(); });
}

void BusLoop::defer(std::exception_ptr error)
{
    if (!deferred)
    {
        deferred = std::move(error);
    }
}

void BusLoop::detach()
{
    bus = nullptr;
    boost::system::error_code ignored;
    socket.cancel(ignored);
    socket.release();
    deadline.cancel();
}

void BusLoop::process()
{
    passScheduled = false;
    if (bus == nullptr)
    {
        return;
    }
    int r = 0;
    int steps = 0;
    processing = true;
    while (steps < passSteps && (r = sd_bus_process(bus, nullptr)) > 0)
    {
        ++steps;
        if (deferred)
        {
            break;
        }
    }
    processing = false;
    if (r > 0)
    {
        // sd-bus may hold more, already read from the socket: go on in a
        // pass of its own behind the handlers that are ready now. Waiting for
        // the socket instead would wait for an edge that need not come.
        kick();
    }
    if (deferred)
    {
        // Keep the loop serviceable for whoever catches this.
        arm();
        std::rethrow_exception(std::exchange(deferred, nullptr));
    }
    if (r < 0)
    {
        throw std::system_error(-r, std::generic_category(),
                                "Failed to process bus");
    }
    arm();
}

void BusLoop::arm()
{
    int events = sd_bus_get_events(bus);
    if (events < 0)
    {
        throw std::system_error(-events, std::generic_category(),
                                "Failed to get bus events");
    }
    if ((events & POLLIN) != 0 && !readArmed)
    {
        readArmed = true;
        socket.async_wait(
            boost::asio::posix::stream_descriptor::wait_read,
            [self = shared_from_this()](const boost::system::error_code& ec)
            {
                self->readArmed = false;
                if (!ec)
                {
                    self->process();
                }
            });
    }
    if ((events & POLLOUT) != 0 && !writeArmed)
    {
        writeArmed = true;
        socket.async_wait(
            boost::asio::posix::stream_descriptor::wait_write,
            [self = shared_from_this()](const boost::system::error_code& ec)
            {
                self->writeArmed = false;
                if (!ec)
                {
                    self->process();
                }
            });
    }
    armDeadline();
}

void BusLoop::armDeadline()
{
    uint64_t usec = UINT64_MAX;
    int r = sd_bus_get_timeout(bus, &usec);
    if (r < 0)
    {
        throw std::system_error(-r, std::generic_category(),
                                "Failed to get bus timeout");
    }
    if (usec == armedDeadline)
    {
        return;
    }
    armedDeadline = usec;
    if (usec == UINT64_MAX)
    {
        deadline.cancel();
        return;
    }
    if (usec == 0)
    {
        // Messages are already queued for dispatch.
        deadline.cancel();
        armedDeadline = UINT64_MAX;
        kick();
        return;
    }
    // sd-bus deadlines are CLOCK_MONOTONIC, as is steady_clock on Linux.
    deadline.expires_at(
        std::chrono::steady_clock::time_point(std::chrono::microseconds(usec)));
    deadline.async_wait(
        [self = shared_from_this(), usec](const boost::system::error_code& ec)
        {
            if (ec || self->armedDeadline != usec)
            {
                return;
            }
            self->armedDeadline = UINT64_MAX;
            self->process();
        });
}

} // namespace dbus
