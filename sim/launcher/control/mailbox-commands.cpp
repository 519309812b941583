#include "control/mailbox-commands.hpp"

#include "devices/register-value.hpp"

#include <cerrno>
#include <charconv>
#include <stdexcept>
#include <string>
#include <vector>

namespace sim
{

namespace
{

void expectMailboxArgs(CommandTable::Args args, size_t count, const char* usage)
{
    if (args.size() != count)
    {
        throw std::invalid_argument(std::string("usage: mbox ") + usage);
    }
}

std::size_t parseRegister(std::string_view text)
{
    std::size_t reg = 0;
    auto [end, error] =
        std::from_chars(text.data(), text.data() + text.size(), reg);
    if (text.empty() || error != std::errc() ||
        end != text.data() + text.size())
    {
        throw std::invalid_argument("not a register number: " +
                                    std::string(text));
    }
    return reg;
}

std::uint8_t parseValue(std::string_view text)
{
    auto value = parseRegisterValue(text);
    if (!value)
    {
        throw std::invalid_argument("not a value 0..255: " + std::string(text));
    }
    return *value;
}

// "REG=VALUE"
MailboxRegisters::HostWrite parseAssignment(std::string_view text)
{
    auto equals = text.find('=');
    if (equals == std::string_view::npos)
    {
        throw std::invalid_argument("not REG=VALUE: " + std::string(text));
    }
    return {parseRegister(text.substr(0, equals)),
            parseValue(text.substr(equals + 1))};
}

std::string registerLine(std::size_t reg, std::uint8_t value)
{
    return std::to_string(reg) + " " + std::to_string(value);
}

std::string listWrites(const MailboxRegisters& registers)
{
    std::string out;
    for (const auto& write : registers.writes())
    {
        out += registerLine(write.reg, write.value) +
               (write.refused ? " refused\n" : "\n");
    }
    return out;
}

std::string dump(const MailboxRegisters& registers)
{
    std::string out;
    for (std::size_t reg = 0; reg < registers.size(); ++reg)
    {
        out += registerLine(reg, registers.get(reg)) + "\n";
    }
    return out;
}

// refuse-writes on [eio|eacces] | off
int parseRefusal(CommandTable::Args args)
{
    const char* usage = "usage: mbox fault refuse-writes on [eio|eacces] | off";
    if (args.size() == 1 && args[0] == "off")
    {
        return 0;
    }
    if (args.empty() || args[0] != "on" || args.size() > 2)
    {
        throw std::invalid_argument(usage);
    }
    if (args.size() == 1 || args[1] == "eio")
    {
        return EIO;
    }
    if (args[1] == "eacces")
    {
        return EACCES;
    }
    throw std::invalid_argument(usage);
}

// size-request on|off
bool parseSizeRefusal(CommandTable::Args args)
{
    if (args.size() != 1 || (args[0] != "on" && args[0] != "off"))
    {
        throw std::invalid_argument("usage: mbox fault size-request on|off");
    }
    return args[0] == "on";
}

void injectFault(MailboxDevice& device, CommandTable::Args args)
{
    if (args.empty())
    {
        throw std::invalid_argument("usage: mbox fault "
                                    "eio|short|eof|refuse-writes|size-request "
                                    "...");
    }
    if (args[0] == "refuse-writes")
    {
        device.refuseWrites(parseRefusal(args.subspan(1)));
        return;
    }
    if (args[0] == "size-request")
    {
        device.refuseSizeRequest(parseSizeRefusal(args.subspan(1)));
        return;
    }
    auto fault = parseReadFault(args[0]);
    if (!fault || args.size() != 1)
    {
        throw std::invalid_argument("usage: mbox fault eio|short|eof");
    }
    device.armReadFault(*fault);
}

std::string runOn(MailboxDevice& device, CommandTable::Args args)
{
    if (args.empty())
    {
        throw std::invalid_argument("usage: mbox COMMAND");
    }
    const auto& command = args.front();
    const auto& registers = device.registers();
    if (command == "host-write")
    {
        expectMailboxArgs(args, 3, "host-write REG VALUE");
        const MailboxRegisters::HostWrite write{parseRegister(args[1]),
                                                parseValue(args[2])};
        device.hostWrite({&write, 1});
        return "";
    }
    if (command == "host-write-many")
    {
        if (args.size() < 2)
        {
            throw std::invalid_argument(
                "usage: mbox host-write-many REG=VALUE...");
        }
        std::vector<MailboxRegisters::HostWrite> writes;
        for (const auto& assignment : args.subspan(1))
        {
            writes.push_back(parseAssignment(assignment));
        }
        device.hostWrite(writes);
        return "";
    }
    if (command == "signal")
    {
        expectMailboxArgs(args, 1, "signal");
        device.signal();
        return "";
    }
    if (command == "get")
    {
        expectMailboxArgs(args, 2, "get REG");
        return std::to_string(registers.get(parseRegister(args[1]))) + "\n";
    }
    if (command == "dump")
    {
        expectMailboxArgs(args, 1, "dump");
        return dump(registers);
    }
    if (command == "writes")
    {
        expectMailboxArgs(args, 1, "writes");
        return listWrites(registers);
    }
    if (command == "size")
    {
        expectMailboxArgs(args, 1, "size");
        return std::to_string(registers.size()) + "\n";
    }
    if (command == "fault")
    {
        injectFault(device, args.subspan(1));
        return "";
    }
    throw std::invalid_argument("unknown mbox command: " + command);
}

} // namespace

CommandTable::Handler mailboxCommands(MailboxDevice* device)
{
    return [device](CommandTable::Args args)
    {
        if (!device)
        {
            throw std::invalid_argument(
                "the platform has no mailbox (--without aspeed-mbox)");
        }
        return runOn(*device, args);
    };
}

} // namespace sim
