/*
 * Serves control requests over a Unix stream socket with non-blocking calls driven by the event
 * loop. The constructor binds and listens; each accepted client gets an entry in the connection
 * map, keyed by its fd. A connection first gathers its request until end of file, then has the
 * handler run once, and from then on waits for writability until the encoded reply has gone out. A
 * client must therefore shut down its writing side, or it gets no reply.
 */
#include "control-server.hpp"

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

ControlServer::ControlServer(EventLoop& loop, std::string path,
                             Handler handler) :
    loop_(loop),
    path_(std::move(path)), handler_(std::move(handler)),
    listener_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0))
{
    if (!listener_)
    {
        throwErrno("socket");
    }
    ::unlink(path_.c_str());
    auto address = unixAddress(path_);
    // bind fails with EADDRINUSE if the path exists, hence the unlink before it.
    if (::bind(listener_.get(), reinterpret_cast<sockaddr*>(&address.address),
               address.length) < 0)
    {
        throwErrno("bind " + path_);
    }
    // The mode is set before listen: until then a connect is refused, so no client gets in under
    // the umask's mode.
    if (::chmod(path_.c_str(), 0600) < 0)
    {
        throwErrno("chmod " + path_);
    }
    if (::listen(listener_.get(), backlog) < 0)
    {
        throwErrno("listen " + path_);
    }
    loop_.watch(listener_.get(), POLLIN, [this](short) { onAcceptable(); });
}

// The callbacks capture `this`, so each fd leaves the loop before the members that own the fds are
// destroyed.
ControlServer::~ControlServer()
{
    for (const auto& [fd, connection] : connections_)
    {
        loop_.unwatch(fd);
    }
    loop_.unwatch(listener_.get());
    ::unlink(path_.c_str());
}

void ControlServer::onAcceptable()
{
    UniqueFd fd(::accept4(listener_.get(), nullptr, nullptr,
                          SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (!fd)
    {
        return; // the client gave up already
    }
    // Taken before the move empties `fd`. The callbacks keep this number and look the connection
    // up again at each event.
    int key = fd.get();
    auto& connection = connections_[key];
    connection.fd = std::move(fd);
    loop_.watch(key, POLLIN,
                [this, key](short) { onReadable(connections_.at(key)); });
}

void ControlServer::onReadable(Connection& connection)
{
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
    // EOF: the request is complete.
    control::Reply reply;
    try
    {
        // Decoding is inside the try too, so a request that does not decode is answered with a
        // failure reply.
        reply = handler_(control::decodeRequest(connection.request));
    }
    catch (const std::exception& e)
    {
        reply = {false, std::string(e.what()) + "\n"};
    }
    connection.reply = control::encodeReply(reply);
    int key = connection.fd.get();
    loop_.watch(key, POLLOUT,
                [this, key](short) { onWritable(connections_.at(key)); });
}

void ControlServer::onWritable(Connection& connection)
{
    // A send may take part of the reply: if 6000 of 10000 bytes go out, `sent` becomes 6000 and
    // the next call offers the other 4000. MSG_NOSIGNAL turns a vanished client into an EPIPE
    // error instead of a SIGPIPE.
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

// Erasing the entry closes the fd and destroys the Connection, so a caller must not touch its
// reference afterwards. The unwatch comes first because the fd number can be reused once closed.
void ControlServer::close(int fd)
{
    loop_.unwatch(fd);
    connections_.erase(fd);
}

} // namespace sim
