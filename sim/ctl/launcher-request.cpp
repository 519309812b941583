/*
 * Sends the request, reads the reply and decodes it in one nested call, letting exceptions pass to
 * the caller.
 */
#include "launcher-request.hpp"

#include "control-client.hpp"

namespace sim::ctl
{

control::Reply requestFromLauncher(const std::string& dir,
                                   const std::vector<std::string>& words)
{
    return control::decodeReply(
        control::readReply(control::sendRequest(dir, words)));
}

} // namespace sim::ctl
