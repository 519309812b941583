#include "control/register-commands.hpp"

#include "escape.hpp"

#include <stdexcept>

namespace sim
{

namespace
{

void expectRegisterArgs(CommandTable::Args args, size_t count,
                        const char* usage)
{
    if (args.size() != count)
    {
        throw std::invalid_argument(std::string("usage: reg NAME ") + usage);
    }
}

// "COMMAND on|off"
bool parseOnOff(CommandTable::Args args, const char* usage)
{
    expectRegisterArgs(args, 2, usage);
    if (args[1] != "on" && args[1] != "off")
    {
        throw std::invalid_argument(args[0] + " takes on or off");
    }
    return args[1] == "on";
}

std::string runOn(RegisterAttribute& attribute, CommandTable::Args args)
{
    if (args.empty())
    {
        throw std::invalid_argument("usage: reg NAME COMMAND");
    }
    const auto& command = args.front();
    if (command == "get")
    {
        expectRegisterArgs(args, 1, "get");
        return escape(attribute.readText()) + "\n";
    }
    if (command == "set")
    {
        expectRegisterArgs(args, 2, "set N");
        auto value = parseRegisterValue(args[1]);
        if (!value)
        {
            throw std::invalid_argument("not a value 0..255: " + args[1]);
        }
        attribute.set(*value);
        return "";
    }
    if (command == "text")
    {
        expectRegisterArgs(args, 2, "text STRING");
        attribute.pin(unescape(args[1]));
        return "";
    }
    if (command == "refuse-reads")
    {
        attribute.refuseReads(parseOnOff(args, "refuse-reads on|off"));
        return "";
    }
    if (command == "refuse-writes")
    {
        attribute.refuseWrites(parseOnOff(args, "refuse-writes on|off"));
        return "";
    }
    if (command == "writes")
    {
        expectRegisterArgs(args, 1, "writes");
        std::string out;
        for (const auto& write : attribute.writes())
        {
            out += escape(write) + "\n";
        }
        return out;
    }
    throw std::invalid_argument("unknown register command: " + command);
}

} // namespace

CommandTable::Handler registerCommands(RegisterMap registers)
{
    return [registers = std::move(registers)](CommandTable::Args args)
    {
        if (args.empty())
        {
            throw std::invalid_argument("usage: reg NAME COMMAND");
        }
        auto it = registers.find(args.front());
        if (it == registers.end())
        {
            throw std::invalid_argument("no register " + args.front());
        }
        return runOn(*it->second, args.subspan(1));
    };
}

} // namespace sim
