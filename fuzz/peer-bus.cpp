/*
 * Joins two sd-bus connections through a socket pair and drives both from one event loop.
 * Construction makes the pair, then starts the server end and the client end; runUntil then
 * dispatches handlers for both.
 */
#include "peer-bus.hpp"

#include <sys/socket.h>
#include <systemd/sd-id128.h>

#include <cstdio>
#include <cstdlib>
#include <system_error>

namespace fuzz
{
namespace
{

void check(int r, const char* what)
{
    // sd-bus returns a negative errno, so -EINVAL becomes the error code EINVAL.
    if (r < 0)
    {
        throw std::system_error(-r, std::generic_category(), what);
    }
}

std::array<int, 2> socketPair()
{
    std::array<int, 2> fds{};
    // Non-blocking, since both ends share a thread: one waiting in a read would keep the other
    // from answering.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0,
                     fds.data()) < 0)
    {
        throw std::system_error(errno, std::generic_category(), "socketpair");
    }
    return fds;
}

// Starts one end; the server end answers the other's authentication.
dbus::BusHandle startPeer(int fd, bool server)
{
    sd_bus* made = nullptr;
    check(sd_bus_new(&made), "sd_bus_new");
    dbus::BusHandle bus(made);
    check(sd_bus_set_fd(bus.get(), fd, fd), "sd_bus_set_fd");
    if (server)
    {
        sd_id128_t id;
        check(sd_id128_randomize(&id), "sd_id128_randomize");
        check(sd_bus_set_server(bus.get(), 1, id), "sd_bus_set_server");
    }
    check(sd_bus_start(bus.get()), "sd_bus_start");
    return bus;
}

} // namespace

// Delegates so that both members draw their ends from a single socketPair() call.
PeerBus::PeerBus() : PeerBus(socketPair()) {}

PeerBus::PeerBus(const std::array<int, 2>& sockets) :
    service(io, startPeer(sockets[0], true)),
    client(io, startPeer(sockets[1], false))
{
}

void PeerBus::runUntil(const std::function<bool()>& done)
{
    // Tested before each handler, so a condition that already holds runs none.
    while (!done())
    {
        if (io.run_one() == 0)
        {
            std::fputs("event loop out of work before the message arrived\n",
                       stderr);
            std::abort();
        }
    }
}

} // namespace fuzz
