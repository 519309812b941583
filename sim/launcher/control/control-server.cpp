/*
 * Serves the control socket from the event loop. A connection is read until the client ends its
 * sending side, then decoded and given to the handler; the reply is sent at once as far as it
 * fits, and the loop sends the rest before the connection is closed. The connections map, keyed by
 * descriptor, owns each connection until then, and the callbacks find theirs by that key.
 */
#include "control/control-server.hpp"

#include "system-error.hpp"
#include "unix-address.hpp"

#include <sys/socket.h>
#include <sys/stat.h>

#include <array>

namespace sim
{

namespace
{
constexpr int backlog = 16;
} // namespace

ControlServer::ControlServer(EventLoop& eventLoop, std::string path,
                             Handler requestHandler) :
    loop(eventLoop),
    socketPath(std::move(path)), handler(std::move(requestHandler)),
    // The state directory's lock is held: a socket file here is a dead
    // launcher's.
    listener(bindUnixSocket(SOCK_STREAM, socketPath))
{
    // The mode is set before listen, as no client can connect until the socket listens.
    if (::chmod(socketPath.c_str(), 0600) < 0)
    {
        throwErrno("chmod " + socketPath);
    }
    if (::listen(listener.get(), backlog) < 0)
    {
        throwErrno("listen " + socketPath);
    }
    loop.watch(listener.get(), POLLIN, [this](short) { onAcceptable(); });
}

// The loop's callbacks hold `this`, so every watch must be gone before the members are.
ControlServer::~ControlServer()
{
    for (const auto& [fd, connection] : connections)
    {
        loop.unwatch(fd);
    }
    loop.unwatch(listener.get());
    ::unlink(socketPath.c_str());
}

void ControlServer::onAcceptable()
{
    UniqueFd fd(::accept4(listener.get(), nullptr, nullptr,
                          SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (!fd)
    {
        return; // the client gave up already
    }
    // Read the number before the move empties `fd`.
    int key = fd.get();
    auto& connection = connections[key];
    connection.fd = std::move(fd);
    loop.watch(key, POLLIN,
               [this, key](short) { onReadable(connections.at(key)); });
}

void ControlServer::onReadable(Connection& connection)
{
    // One read per wake-up; a longer request arrives over several calls and is gathered in
    // `connection.request`.
    std::array<char, 4096> buffer;
    ssize_t size = ::read(connection.fd.get(), buffer.data(), buffer.size());
    if (size < 0)
    {
        if (errno != EAGAIN && errno != EINTR)
        {
            close(connection.fd.get());
        }
        return;
    }
    if (size > 0)
    {
        connection.request.append(buffer.data(), size);
        return;
    }
    // EOF: the request is complete. Until the reply the connection waits,
    // unwatched, and nothing closes it.
    int key = connection.fd.get();
    // A socket at end of file stays readable, so a watch left in place would fire again and run
    // the request twice.
    loop.unwatch(key);
    std::vector<std::string> args;
    try
    {
        args = control::decodeRequest(connection.request);
    }
    catch (const std::exception& e)
    {
        onReply(key, {false, std::string(e.what()) + "\n"});
        return;
    }
    // The handler may answer before it returns, which can erase the connection, so `connection`
    // must not be used from here on. The callback keeps the key instead of a reference.
    handler(args,
            [this, key, server = std::weak_ptr<const bool>(alive)](
                const control::Reply& reply)
            {
                if (!server.expired())
                {
                    onReply(key, reply);
                }
            });
}

// Sends what fits at once: the server may be destroyed right after a reply
// that comes late (the platform stopping).
void ControlServer::onReply(int fd, const control::Reply& reply)
{
    // The open descriptor keeps its number from being reused while the answer is pending. A second
    // answer after the connection closed would make at() throw.
    auto& connection = connections.at(fd);
    connection.reply = control::encodeReply(reply);
    onWritable(connection);
    if (connections.contains(fd))
    {
        loop.watch(fd, POLLOUT,
                   [this, fd](short) { onWritable(connections.at(fd)); });
    }
}

// `sent` marks where to go on: if 4000 of 10000 bytes are taken, the next call offers the other
// 6000. MSG_NOSIGNAL makes a vanished client an error, which closes the connection, instead of a
// SIGPIPE that would end the launcher.
void ControlServer::onWritable(Connection& connection)
{
    ssize_t size =
        ::send(connection.fd.get(), connection.reply.data() + connection.sent,
               connection.reply.size() - connection.sent, MSG_NOSIGNAL);
    if (size < 0 && (errno == EAGAIN || errno == EINTR))
    {
        return;
    }
    if (size > 0)
    {
        connection.sent += static_cast<size_t>(size);
    }
    if (size < 0 || connection.sent == connection.reply.size())
    {
        close(connection.fd.get());
    }
}

void ControlServer::close(int fd)
{
    loop.unwatch(fd);
    connections.erase(fd);
}

} // namespace sim
