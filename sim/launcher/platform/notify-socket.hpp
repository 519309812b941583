#pragma once

#include <optional>
#include <string>
#include <string_view>

// The receiving end of sd_notify(3), as systemd holds it for a unit: a
// datagram socket (bindUnixSocket(SOCK_DGRAM, path)) whose path a child
// finds in NOTIFY_SOCKET.
namespace sim::notify_socket
{

// One pending notification, or nothing when none is pending.
std::optional<std::string> receive(int socket);

// The value that `name` is given in `message`, a notification of
// newline-separated assignments; the last one counts.
std::optional<std::string> valueOf(std::string_view message,
                                   std::string_view name);

} // namespace sim::notify_socket
