#pragma once

#include "unique-fd.hpp"

#include <sys/socket.h>
#include <sys/un.h>

#include <string>

namespace sim
{

struct UnixAddress
{
    sockaddr_un address{};
    socklen_t length = 0;
};

// Throws std::runtime_error when the path does not fit in sun_path.
UnixAddress unixAddress(const std::string& path);

// A non-blocking, close-on-exec socket of `type` (SOCK_STREAM, SOCK_DGRAM)
// bound at `path`, which replaces a socket file left there by an earlier
// run. Throws std::system_error.
UniqueFd bindUnixSocket(int type, const std::string& path);

} // namespace sim
