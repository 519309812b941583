/*
 * Works out which object paths each server must announce before it counts as started, and passes
 * commands to the host side. The path lists are built once from the register count and stay fixed
 * for the life of a Servers object.
 */
#include "servers.hpp"

#include "bus-calls.hpp"
#include "control-client.hpp"
#include "control-protocol.hpp"

#include <stdexcept>

namespace bench
{
namespace
{

// Registers are numbered from 0, so 16 registers end at ".../mailbox/15". The count must be at
// least 1.
std::string lastRegisterPath(size_t mailboxRegisters)
{
    return "/xyz/openbmc_project/misc/mailbox/" +
           std::to_string(mailboxRegisters - 1);
}

std::vector<std::string> servicePathsFor(size_t mailboxRegisters)
{
    return {"/xyz/openbmc_project/misc/platform_state",
            "/xyz/openbmc_project/misc/bios_update_handshake",
            lastRegisterPath(mailboxRegisters)};
}

std::vector<std::string> floorPathsFor(size_t mailboxRegisters)
{
    return {coreBiosDone.path, lastRegisterPath(mailboxRegisters)};
}

} // namespace

Servers::Servers(size_t mailboxRegisters) :
    registers(mailboxRegisters),
    velkornPaths(servicePathsFor(mailboxRegisters)),
    floorObjectPaths(floorPathsFor(mailboxRegisters))
{
}

void hostCommand(const Servers& servers, const std::vector<std::string>& words)
{
    auto reply = sim::control::decodeReply(sim::control::readReply(
        sim::control::sendRequest(servers.controlDir(), words)));
    if (!reply.ok)
    {
        std::string command;
        for (const auto& word : words)
        {
            // Joins the words with single spaces for the message: {"service", "start"} reads
            // "service start: " and then the reply's output.
            command += (command.empty() ? "" : " ") + word;
        }
        throw std::runtime_error(command + ": " + reply.output);
    }
}

} // namespace bench
