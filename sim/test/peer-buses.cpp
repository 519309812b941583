/*
 * Connects two sd-bus peers directly over a socket pair and runs both on the caller's thread. The
 * constructor starts one end as server and the other as client, then drives both sides of the
 * handshake through processUntil. Signals are built on the client bus that the constructor left
 * ready, and are numbered by a counter the object keeps.
 */
#include "peer-buses.hpp"

#include "system-error.hpp"

#include <sys/socket.h>
#include <systemd/sd-id128.h>

#include <gtest/gtest.h>

#include <array>
#include <poll.h>
#include <stdexcept>

namespace sim
{

namespace
{

constexpr std::chrono::seconds handshakeDeadline(10);

// A null `serverId` leaves the bus a client. The descriptor and the server role have to be set
// before sd_bus_start, since a started bus no longer accepts them.
BusPtr startedOn(int fd, const sd_id128_t* serverId)
{
    sd_bus* raw = nullptr;
    checkResult(sd_bus_new(&raw), "sd_bus_new");
    BusPtr bus(raw);
    checkResult(sd_bus_set_fd(raw, fd, fd), "sd_bus_set_fd");
    if (serverId)
    {
        checkResult(sd_bus_set_server(raw, 1, *serverId), "sd_bus_set_server");
    }
    checkResult(sd_bus_start(raw), "sd_bus_start");
    return bus;
}

} // namespace

PeerBuses::PeerBuses()
{
    std::array<int, 2> fds{};
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0,
                   fds.data()) < 0)
    {
        throwErrno("socketpair");
    }
    sd_id128_t id{};
    checkResult(sd_id128_randomize(&id), "sd_id128_randomize");
    // Each bus owns its end from here on, and closes it.
    serverBus = startedOn(fds[0], &id);
    clientBus = startedOn(fds[1], nullptr);
    // Authenticated before use, so that no flush at the end waits for it.
    if (!processUntil(
            [this] {
                return sd_bus_is_ready(server()) > 0 &&
                       sd_bus_is_ready(client()) > 0;
            },
            handshakeDeadline))
    {
        throw std::runtime_error("the peers did not authenticate");
    }
}

MessagePtr PeerBuses::message(const std::function<int(sd_bus_message*)>& fill)
{
    sd_bus_message* raw = nullptr;
    checkResult(sd_bus_message_new_signal(client(), &raw, "/org/velkorn/test",
                                          "org.velkorn.Test", "Values"),
                "new signal");
    MessagePtr message(raw);
    EXPECT_GE(fill(raw), 0);
    // Counted up before use, so the first message gets cookie 1 and no two share one. Sealing ends
    // the appending; sd-bus reads only sealed messages.
    checkResult(sd_bus_message_seal(raw, ++lastCookie, 0), "seal");
    checkResult(sd_bus_message_rewind(raw, true), "rewind");
    return message;
}

bool PeerBuses::processUntil(const std::function<bool()>& done,
                             std::chrono::milliseconds deadline)
{
    auto until = std::chrono::steady_clock::now() + deadline;
    for (;;)
    {
        int fromServer = sd_bus_process(server(), nullptr);
        int fromClient = sd_bus_process(client(), nullptr);
        if (fromServer < 0 || fromClient < 0)
        {
            return false;
        }
        if (fromServer > 0 || fromClient > 0)
        {
            // Work on one side may have given the other something to do, so both go again at once;
            // `done` is asked only after a round that found both idle.
            continue;
        }
        if (done())
        {
            return true;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            until - std::chrono::steady_clock::now());
        // Checked after `done`, so even a deadline of zero succeeds if the condition already
        // holds.
        if (left.count() <= 0)
        {
            return false;
        }
        std::array<pollfd, 2> watched{};
        for (size_t i = 0; i < watched.size(); ++i)
        {
            sd_bus* peer = i == 0 ? server() : client();
            // The events include POLLOUT while a peer has output queued, so poll also wakes for
            // one that has yet to write.
            watched[i] = {sd_bus_get_fd(peer),
                          static_cast<short>(sd_bus_get_events(peer)), 0};
        }
        poll(watched.data(), watched.size(), static_cast<int>(left.count()));
    }
}

} // namespace sim
