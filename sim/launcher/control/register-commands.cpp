/*
 * Reads and sets register attributes, makes them refuse access, and lists what was written to
 * them. Each handler finds its attribute through named() and then makes one call on it. Text
 * leaves through escape() and comes in through unescape(), with the newline that ends a reply line
 * added after the escaping.
 */
#include "control/register-commands.hpp"

#include "control/command-args.hpp"
#include "control/command-targets.hpp"
#include "escape.hpp"

#include <array>
#include <stdexcept>

namespace sim::control::reg
{

namespace
{

// A register left out of the platform (--without) is still a NAME.
RegisterAttribute& named(const CommandTargets& targets, const CommandArgs& args)
{
    const auto& name = args.word("NAME");
    auto it = targets.registers.find(name);
    // The name must match a key exactly. The pointer found is dereferenced without a null check,
    // so an entry of the map must point to an attribute.
    if (it == targets.registers.end())
    {
        throw std::invalid_argument("no register " + name);
    }
    return *it->second;
}

} // namespace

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
    // Only "on" switches the refusal on; another word switches it off.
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

} // namespace sim::control::reg
