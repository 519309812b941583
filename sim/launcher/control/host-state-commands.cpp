#include "control/host-state-commands.hpp"

#include "control/command-args.hpp"
#include "control/command-targets.hpp"
#include "host/boot-timings.hpp"
#include "host/host-state-value.hpp"
#include "host/host-transition.hpp"

#include <array>
#include <stdexcept>

namespace sim::control::host_state_commands
{

namespace
{

HostStateService& service(const CommandTargets& targets)
{
    if (!targets.hostState)
    {
        throw std::invalid_argument("no host state service on this platform");
    }
    return *targets.hostState;
}

HostModel& model(const CommandTargets& targets)
{
    if (!targets.hostModel)
    {
        throw std::invalid_argument("no host model on this platform");
    }
    return *targets.hostModel;
}

std::string requestTransition(const CommandTargets& targets,
                              const CommandArgs& args)
{
    service(targets).requestTransition(
        host_state::parseTypedTransition(args.word("TRANSITION")));
    return "";
}

std::string listTimings(const CommandTargets& targets, const CommandArgs&)
{
    return model(targets).timings().describe();
}

std::string setTiming(const CommandTargets& targets, const CommandArgs& args)
{
    model(targets).setTiming(admitted(host_boot::parseStep(args.word("STEP"))),
                             host_boot::Delay(args.number("MS")));
    return "";
}

std::string setState(const CommandTargets& targets, const CommandArgs& args)
{
    service(targets).setState(host_state::expandHostState(args.word("STATE")));
    return "";
}

std::string makeAbsent(const CommandTargets& targets, const CommandArgs&)
{
    service(targets).setPresent(false);
    return "";
}

std::string makePresent(const CommandTargets& targets, const CommandArgs&)
{
    service(targets).setPresent(true);
    return "";
}

std::string failGets(const CommandTargets& targets, const CommandArgs& args)
{
    service(targets).failGets(args.word("on|off") == "on");
    return "";
}

std::string holdGets(const CommandTargets& targets, const CommandArgs& args)
{
    service(targets).holdGets(args.word("on|off") == "on");
    return "";
}

std::string setReplyType(const CommandTargets& targets, const CommandArgs& args)
{
    service(targets).setReplyShape(
        admitted(parseReplyShape(args.word("string|uint32|dict|none"))));
    return "";
}

std::string signalOther(const CommandTargets& targets, const CommandArgs&)
{
    service(targets).signalOtherProperty();
    return "";
}

std::string signalMixed(const CommandTargets& targets, const CommandArgs& args)
{
    service(targets).signalMixed(
        host_state::expandHostState(args.word("STATE")));
    return "";
}

std::string spoof(const CommandTargets& targets, const CommandArgs& args)
{
    service(targets).spoof(host_state::expandHostState(args.word("STATE")));
    return "";
}

constexpr auto entries = std::to_array<CommandEntry>({
    {Subject::host, "host transition TRANSITION",
     "Request a transition, as a bus Set of RequestedHostTransition does: "
     "TRANSITION is On, Off or Reboot (or the full "
     "xyz.openbmc_project.State.Host.Transition value). The model moves "
     "CurrentHostState and walks the boot, the power-off, or both.",
     &requestTransition},
    {Subject::host, "host timing",
     "Every step of the boot walk and its delay, one \"STEP MS\" line each.",
     &listTimings},
    {Subject::host, "host timing STEP MS",
     "Set one step's delay in milliseconds. STEP is reset-assert, "
     "reset-release, core-bios-done, post-complete, dimm-switch-on, "
     "dimm-switch-off, mailbox-write (the interval of the host's occasional "
     "mailbox writes; 0 turns them off) or power-off; sim/README.md tells "
     "when each happens.",
     &setTiming},
    {Subject::host, "host state STATE",
     "Set CurrentHostState and send PropertiesChanged (also when "
     "unchanged), bypassing the model.",
     &setState},
    {Subject::host, "host absent",
     "Release the name xyz.openbmc_project.State.Host (velkorn-sim "
     "--without host-state starts without it).",
     &makeAbsent},
    {Subject::host, "host present", "Claim the name again.", &makePresent},
    {Subject::host, "host get-fails on|off",
     "Get and GetAll of CurrentHostState answer "
     "org.freedesktop.DBus.Error.Failed.",
     &failGets},
    {Subject::host, "host hold-gets on|off",
     "While on, a Get of CurrentHostState waits unanswered; off answers "
     "every waiting Get with the state as it is then.",
     &holdGets},
    {Subject::host, "host reply-type string|uint32|dict|none",
     "Get and GetAll answer CurrentHostState as a string (the honest "
     "answer), as a variant of a uint32 or of a dict, or not at all (an "
     "empty Get reply; GetAll leaves it out). A failing Get wins.",
     &setReplyType},
    {Subject::host, "host signal-other",
     "A PropertiesChanged carrying only RequestedHostTransition.",
     &signalOther},
    {Subject::host, "host signal-mixed STATE",
     "Set the state; its PropertiesChanged carries an int32 "
     "RebootAttemptsLeft before CurrentHostState.",
     &signalMixed},
    {Subject::host, "host spoof STATE",
     "The same PropertiesChanged as 'host state', sent by another peer that "
     "owns no name; the state stays.",
     &spoof},
});

} // namespace

} // namespace sim::control::host_state_commands

namespace sim::control
{

std::span<const CommandEntry> hostStateCommands()
{
    return host_state_commands::entries;
}

} // namespace sim::control
