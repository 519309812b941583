#include "control/host-state-commands.hpp"

#include "host/boot-timings.hpp"
#include "host/host-state-value.hpp"
#include "host/host-transition.hpp"

#include <stdexcept>

namespace sim
{

namespace
{

constexpr const char* hostStateUsage =
    "usage: host state VALUE | absent | present | get-fails on|off | "
    "hold-gets on|off | "
    "reply-type string|uint32|dict|none | signal-other | signal-mixed VALUE | "
    "spoof VALUE | transition On|Off|Reboot | timing [STEP MS]";

// The one argument of a command that takes one, or throws the usage.
const std::string& argument(CommandTable::Args args)
{
    if (args.size() != 2)
    {
        throw std::invalid_argument(hostStateUsage);
    }
    return args[1];
}

// "on"/"off" style switches: true for `yes`, false for `no`.
bool choice(CommandTable::Args args, const char* yes, const char* no)
{
    const auto& word = argument(args);
    if (word != yes && word != no)
    {
        throw std::invalid_argument(args[0] + " takes " + yes + " or " + no);
    }
    return word == yes;
}

// "timing" lists every delay; "timing STEP MS" sets one.
std::string timing(HostModel& model, CommandTable::Args args)
{
    if (args.size() == 1)
    {
        return model.timings().describe();
    }
    if (args.size() != 3)
    {
        throw std::invalid_argument("usage: host timing [STEP MS]");
    }
    auto step = host_boot::parseStep(args[1]);
    if (!step)
    {
        throw std::invalid_argument("no boot step " + args[1] + "; one of " +
                                    host_boot::stepNames());
    }
    model.setTiming(*step, host_boot::parseDelay(args[2]));
    return "";
}

std::string runOn(HostStateService& service, HostModel& model,
                  CommandTable::Args args)
{
    if (args.empty())
    {
        throw std::invalid_argument(hostStateUsage);
    }
    const auto& command = args[0];
    if (command == "timing")
    {
        return timing(model, args);
    }
    if (command == "transition")
    {
        service.requestTransition(
            host_state::parseTypedTransition(argument(args)));
    }
    else if (command == "state")
    {
        service.setState(host_state::expandHostState(argument(args)));
    }
    else if (command == "signal-mixed")
    {
        service.signalMixed(host_state::expandHostState(argument(args)));
    }
    else if (command == "spoof")
    {
        service.spoof(host_state::expandHostState(argument(args)));
    }
    else if (command == "get-fails")
    {
        service.failGets(choice(args, "on", "off"));
    }
    else if (command == "hold-gets")
    {
        service.holdGets(choice(args, "on", "off"));
    }
    else if (command == "reply-type")
    {
        auto shape = parseReplyShape(argument(args));
        if (!shape)
        {
            throw std::invalid_argument(
                "reply-type takes string, uint32, dict or none");
        }
        service.setReplyShape(*shape);
    }
    else if ((command == "absent" || command == "present") && args.size() == 1)
    {
        service.setPresent(command == "present");
    }
    else if (command == "signal-other" && args.size() == 1)
    {
        service.signalOtherProperty();
    }
    else
    {
        throw std::invalid_argument(hostStateUsage);
    }
    return "";
}

} // namespace

CommandTable::Handler hostStateCommands(HostStateService& service,
                                        HostModel& model)
{
    return [&service, &model](CommandTable::Args args)
    { return runOn(service, model, args); };
}

} // namespace sim
