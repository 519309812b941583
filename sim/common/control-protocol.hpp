#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

// The control socket carries one exchange per connection: the client sends
// its arguments, each terminated by a NUL byte, and shuts down its sending
// side; the launcher answers "ok\n" or "error\n" followed by the output and
// closes the connection.
namespace sim::control
{

struct Reply
{
    bool ok = true;
    std::string output;
};

// Takes the reply to one request, at once or later: the launcher answers a
// command that waits for something (a service run's end) from its loop.
using Respond = std::function<void(Reply reply)>;

std::string encodeRequest(const std::vector<std::string>& args);

// Throws std::invalid_argument when the last argument is not terminated.
std::vector<std::string> decodeRequest(std::string_view bytes);

std::string encodeReply(const Reply& reply);

// Throws std::invalid_argument on a reply without a valid status line.
Reply decodeReply(std::string_view bytes);

} // namespace sim::control
