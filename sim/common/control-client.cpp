/*
 * Carries the client's half of one exchange over a Unix stream socket. sendRequest connects,
 * writes the encoded command and closes only its sending side; readReply then drains the same
 * descriptor until the peer closes. The caller owns the connection in between and must keep it
 * open until the answer is read.
 */
#include "control-client.hpp"

#include "control-protocol.hpp"
#include "state-dir.hpp"
#include "system-error.hpp"
#include "unix-address.hpp"

#include <sys/socket.h>

#include <array>
#include <cerrno>
#include <filesystem>
#include <stdexcept>

namespace sim::control
{

UniqueFd sendRequest(const std::string& dir,
                     const std::vector<std::string>& command)
{
    auto path = dir + "/" + std::string(state_dir::control);
    UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!socket)
    {
        throwErrno("socket");
    }
    auto address = unixAddress(path);
    if (::connect(socket.get(), reinterpret_cast<sockaddr*>(&address.address),
                  address.length) < 0)
    {
        // The launcher makes its socket root's alone.
        throwErrno(errno == EACCES ? "the platform's control socket is root's; "
                                     "velkorn-simctl needs root: " +
                                         path
                                   : "no platform listening at " + path);
    }
    auto request = encodeRequest(command);
    // send may take only part of the request, so each pass resumes at `sent`: if 4 of 10 bytes
    // went out, the next call offers the 6 from offset 4. MSG_NOSIGNAL makes a vanished peer an
    // error thrown below instead of a SIGPIPE.
    for (size_t sent = 0; sent < request.size();)
    {
        ssize_t size = ::send(socket.get(), request.data() + sent,
                              request.size() - sent, MSG_NOSIGNAL);
        if (size < 0)
        {
            throwErrno("send to " + path);
        }
        sent += static_cast<size_t>(size);
    }
    ::shutdown(socket.get(), SHUT_WR);
    return socket;
}

void requirePlatform(const std::string& dir)
{
    auto path = dir + "/" + std::string(state_dir::control);
    // Looks only at the file's type and never connects, so a socket nobody listens on passes too.
    if (!std::filesystem::is_socket(path))
    {
        throw std::runtime_error("no platform in " + dir + ": no " + path);
    }
}

std::string readReply(const UniqueFd& connection)
{
    std::string reply;
    std::array<char, 4096> buffer;
    for (;;)
    {
        ssize_t size = ::read(connection.get(), buffer.data(), buffer.size());
        if (size < 0)
        {
            throwErrno("read from the control socket");
        }
        // End of file is the only end marker; the bytes go back undecoded, and a peer that sent
        // nothing gives "".
        if (size == 0)
        {
            return reply;
        }
        reply.append(buffer.data(), static_cast<size_t>(size));
    }
}

} // namespace sim::control
