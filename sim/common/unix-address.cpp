/*
 * Turns a file system path into a sockaddr_un with its exact length, and binds a new socket to it;
 * a path that does not fit throws before bind is reached.
 */
#include "unix-address.hpp"

#include "system-error.hpp"

#include <cstddef>
#include <cstring>
#include <stdexcept>
#include <unistd.h>

namespace sim
{

UnixAddress unixAddress(const std::string& path)
{
    UnixAddress result;
    // The >= keeps one byte for the terminating NUL: sun_path has 108 bytes on Linux, so 107
    // characters is the longest path.
    if (path.size() >= sizeof(result.address.sun_path))
    {
        throw std::runtime_error("socket path too long: " + path);
    }
    result.address.sun_family = AF_UNIX;
    std::memcpy(result.address.sun_path, path.c_str(), path.size() + 1);
    result.length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) +
                                           path.size() + 1);
    return result;
}

UniqueFd bindUnixSocket(int type, const std::string& path)
{
    UniqueFd socket(::socket(AF_UNIX, type | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!socket)
    {
        throwErrno("socket");
    }
    ::unlink(path.c_str());
    auto address = unixAddress(path);
    if (::bind(socket.get(), reinterpret_cast<sockaddr*>(&address.address),
               address.length) < 0)
    {
        throwErrno("bind " + path);
    }
    return socket;
}

} // namespace sim
