/*
 * Builds the socket address for a filesystem path, together with the length that connect needs.
 */
#include "unix-address.hpp"

#include <cstddef>
#include <cstring>
#include <stdexcept>

namespace sim
{

UnixAddress unixAddress(const std::string& path)
{
    UnixAddress result;
    // One byte is kept for the terminating NUL, so a path exactly as long as sun_path is refused.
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

} // namespace sim
