/*
 * Reads sd_notify datagrams without blocking: receive() takes one off the socket, and valueOf()
 * searches its text for an assignment.
 */
#include "platform/notify-socket.hpp"

#include <sys/socket.h>

#include <array>

namespace sim::notify_socket
{

std::optional<std::string> receive(int socket)
{
    // systemd takes notifications of up to this size.
    std::array<char, 4096> buffer;
    ssize_t size = ::recv(socket, buffer.data(), buffer.size(), MSG_DONTWAIT);
    if (size < 0)
    {
        return std::nullopt;
    }
    return std::string(buffer.data(), static_cast<size_t>(size));
}

std::optional<std::string> valueOf(std::string_view message,
                                   std::string_view name)
{
    std::optional<std::string> value;
    while (!message.empty())
    {
        size_t end = message.find('\n');
        std::string_view assignment = message.substr(0, end);
        // The length test makes the index valid, and the "=" must follow at once: for STATUS,
        // "STATUSX=1" does not match, while "STATUS=" does and gives an empty value.
        if (assignment.size() > name.size() && assignment.starts_with(name) &&
            assignment[name.size()] == '=')
        {
            value = std::string(assignment.substr(name.size() + 1));
        }
        message = end == std::string_view::npos ? "" : message.substr(end + 1);
    }
    return value;
}

} // namespace sim::notify_socket
