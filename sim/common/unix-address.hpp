#pragma once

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

} // namespace sim
