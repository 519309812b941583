/*
 * Turns the words of a mailbox command into calls on the simulated mailbox device, and what comes
 * back into reply text. Handlers that change something answer with an empty string; the queries
 * answer in decimal, each line ending in a newline. They all reach the device through device(),
 * which supplies the message for a platform that has no mailbox. Malformed assignments are
 * reported by throwing, not by a reply text.
 */
#include "control/mailbox-commands.hpp"

#include "control/command-args.hpp"
#include "control/command-targets.hpp"
#include "devices/register-value.hpp"

#include <array>
#include <cerrno>
#include <charconv>
#include <stdexcept>
#include <string>
#include <vector>

namespace sim::control::mbox
{

namespace
{

MailboxDevice& device(const CommandTargets& targets)
{
    return required(targets.mailbox,
                    "the platform has no mailbox (--without aspeed-mbox)");
}

// Accepts decimal digits only, and they must fill the whole text: "12" gives 12, while "", "-1",
// "0x3" and "3 " throw. Whether the device has such a register is not checked here.
std::size_t parseRegister(std::string_view text)
{
    std::size_t reg = 0;
    auto [end, error] =
        std::from_chars(text.data(), text.data() + text.size(), reg);
    // from_chars reports success when it stops at a character that is no digit, so "3x" is caught
    // only by comparing the end. A number too large for size_t comes back as an error.
    if (text.empty() || error != std::errc() ||
        end != text.data() + text.size())
    {
        throw std::invalid_argument("not a register number: " +
                                    std::string(text));
    }
    return reg;
}

// "REG=VALUE"
MailboxRegisters::HostWrite parseAssignment(std::string_view text)
{
    // The first '=' splits the text: "3=42" becomes register 3 and value 42, and "3=4=5" hands
    // "4=5" to the value parser.
    auto equals = text.find('=');
    if (equals == std::string_view::npos)
    {
        throw std::invalid_argument("not REG=VALUE: " + std::string(text));
    }
    // The value is checked before the register, so when both are wrong the message names the
    // value.
    auto value = parseRegisterValue(text.substr(equals + 1));
    if (!value)
    {
        throw std::invalid_argument("not a value 0..255: " +
                                    std::string(text.substr(equals + 1)));
    }
    return {parseRegister(text.substr(0, equals)), *value};
}

// Leaves the newline to the callers, since serviceWrites() may put a word after the value.
// to_string takes the byte as an integer, so 42 is printed as "42" and not as a character.
std::string registerLine(std::size_t reg, std::uint8_t value)
{
    return std::to_string(reg) + " " + std::to_string(value);
}

} // namespace

std::string hostWrite(const CommandTargets& targets, const CommandArgs& args)
{
    const MailboxRegisters::HostWrite write{
        args.number("REG"), static_cast<std::uint8_t>(args.number("VALUE"))};
    device(targets).hostWrite({&write, 1});
    return "";
}

std::string hostWriteMany(const CommandTargets& targets,
                          const CommandArgs& args)
{
    // The whole list is parsed before the device sees any of it, so a later word without '='
    // throws while nothing has been written yet.
    std::vector<MailboxRegisters::HostWrite> writes;
    for (const auto& assignment : args.words("REG=VALUE"))
    {
        writes.push_back(parseAssignment(assignment));
    }
    device(targets).hostWrite(writes);
    return "";
}

std::string signal(const CommandTargets& targets, const CommandArgs&)
{
    device(targets).signal();
    return "";
}

std::string get(const CommandTargets& targets, const CommandArgs& args)
{
    return std::to_string(device(targets).registers().get(args.number("REG"))) +
           "\n";
}

std::string dump(const CommandTargets& targets, const CommandArgs&)
{
    const auto& registers = device(targets).registers();
    std::string out;
    for (std::size_t reg = 0; reg < registers.size(); ++reg)
    {
        out += registerLine(reg, registers.get(reg)) + "\n";
    }
    return out;
}

std::string serviceWrites(const CommandTargets& targets, const CommandArgs&)
{
    std::string out;
    for (const auto& write : device(targets).registers().writes())
    {
        out += registerLine(write.reg, write.value) +
               (write.refused ? " refused\n" : "\n");
    }
    return out;
}

std::string size(const CommandTargets& targets, const CommandArgs&)
{
    return std::to_string(device(targets).registers().size()) + "\n";
}

std::string failNextRead(const CommandTargets& targets, const CommandArgs& args)
{
    device(targets).armReadFault(
        admitted(parseReadFault(args.word("eio|short|eof"))));
    return "";
}

std::string refuseWrites(const CommandTargets& targets, const CommandArgs& args)
{
    // Leaving the word out counts as "eio", and only "eacces" selects EACCES.
    device(targets).refuseWrites(
        args.optionalWord("eio|eacces").value_or("eio") == "eacces" ? EACCES
                                                                    : EIO);
    return "";
}

std::string takeWrites(const CommandTargets& targets, const CommandArgs&)
{
    // The same device call as in refuseWrites() above, with errno 0 for no refusal.
    device(targets).refuseWrites(0);
    return "";
}

std::string refuseSizeRequest(const CommandTargets& targets,
                              const CommandArgs& args)
{
    device(targets).refuseSizeRequest(args.word("on|off") == "on");
    return "";
}

} // namespace sim::control::mbox
