#pragma once

#include "unique-fd.hpp"

#include <string>
#include <vector>

// The client side of the control socket (see control-protocol.hpp), in two
// steps so that a caller can watch what the command causes before the
// launcher's answer is read.
namespace sim::control
{

// Connects to the platform in `dir` and sends `command`; the launcher carries
// it out once the request is complete. Throws std::system_error.
UniqueFd sendRequest(const std::string& dir,
                     const std::vector<std::string>& command);

// Throws std::runtime_error unless `dir` holds a platform's control
// socket: for the tools that watch a platform's files rather than ask it.
void requirePlatform(const std::string& dir);

// Reads the launcher's whole answer from a connection that sendRequest
// opened. Throws std::system_error.
std::string readReply(const UniqueFd& connection);

} // namespace sim::control
