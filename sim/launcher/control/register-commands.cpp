#include "control/register-commands.hpp"

#include "control/command-args.hpp"
#include "control/command-targets.hpp"
#include "escape.hpp"

#include <array>
#include <stdexcept>

namespace sim::control::register_commands
{

namespace
{

// A register left out of the platform (--without) is still a NAME.
RegisterAttribute& named(const CommandTargets& targets, const CommandArgs& args)
{
    const auto& name = args.word("NAME");
    auto it = targets.registers.find(name);
    if (it == targets.registers.end())
    {
        throw std::invalid_argument("no register " + name);
    }
    return *it->second;
}

std::string get(const CommandTargets& targets, const CommandArgs& args)
{
    return escape(named(targets, args).readText()) + "\n";
}

std::string set(const CommandTargets& targets, const CommandArgs& args)
{
    named(targets, args).set(static_cast<std::uint8_t>(args.number("N")));
    return "";
}

std::string pinText(const CommandTargets& targets, const CommandArgs& args)
{
    named(targets, args).pin(unescape(args.word("STRING")));
    return "";
}

std::string refuseReads(const CommandTargets& targets, const CommandArgs& args)
{
    named(targets, args).refuseReads(args.word("on|off") == "on");
    return "";
}

std::string refuseWrites(const CommandTargets& targets, const CommandArgs& args)
{
    named(targets, args).refuseWrites(args.word("on|off") == "on");
    return "";
}

std::string writes(const CommandTargets& targets, const CommandArgs& args)
{
    std::string out;
    for (const auto& write : named(targets, args).writes())
    {
        out += escape(write) + "\n";
    }
    return out;
}

constexpr auto entries = std::to_array<CommandEntry>({
    {Subject::registers, "reg NAME get",
     R"(The text a read returns now, escaped (\n, \\, \xHH).)", &get},
    {Subject::registers, "reg NAME set N",
     "Set the value (0..255); ends a pinned text.", &set},
    {Subject::registers, "reg NAME text STRING",
     "Pin the raw text reads return (C escapes such as \\n and \\x41 "
     "accepted) until the next 'set'; writes are still taken and logged.",
     &pinText},
    {Subject::registers, "reg NAME refuse-reads on|off",
     "Make reads fail with EIO (each logged).", &refuseReads},
    {Subject::registers, "reg NAME refuse-writes on|off",
     "Make writes fail with EIO (still logged).", &refuseWrites},
    {Subject::registers, "reg NAME writes",
     "Every write so far, one escaped write per line.", &writes},
});

} // namespace

} // namespace sim::control::register_commands

namespace sim::control
{

std::span<const CommandEntry> registerCommands()
{
    return register_commands::entries;
}

} // namespace sim::control
