/*
 * Turns commands and replies into the byte strings of the control socket and back. Each encoder is
 * paired with a decoder, which throws on input that breaks the framing instead of returning part
 * of it.
 */
#include "control-protocol.hpp"

#include <stdexcept>

namespace sim::control
{

namespace
{
constexpr std::string_view okLine = "ok\n";
constexpr std::string_view errorLine = "error\n";
} // namespace

std::string encodeRequest(const std::vector<std::string>& args)
{
    std::string bytes;
    for (const auto& arg : args)
    {
        // The terminator follows even an empty argument, so {"gpio", ""} becomes "gpio\0\0" and
        // decodes to two arguments again.
        bytes += arg;
        bytes += '\0';
    }
    return bytes;
}

std::vector<std::string> decodeRequest(std::string_view bytes)
{
    std::vector<std::string> args;
    while (!bytes.empty())
    {
        auto end = bytes.find('\0');
        if (end == std::string_view::npos)
        {
            throw std::invalid_argument("unterminated argument");
        }
        args.emplace_back(bytes.substr(0, end));
        bytes.remove_prefix(end + 1);
    }
    return args;
}

std::string encodeReply(const Reply& reply)
{
    return std::string(reply.ok ? okLine : errorLine) + reply.output;
}

Reply decodeReply(std::string_view bytes)
{
    // The newline is part of the match, so a reply cut off after "ok" is rejected.
    if (bytes.starts_with(okLine))
    {
        return {true, std::string(bytes.substr(okLine.size()))};
    }
    if (bytes.starts_with(errorLine))
    {
        return {false, std::string(bytes.substr(errorLine.size()))};
    }
    throw std::invalid_argument("malformed reply from the launcher");
}

} // namespace sim::control
