/*
 * Carries out the "host" commands on two separate targets: the host model for the boot timings,
 * and the host state service for transitions, state, presence and faults. Each handler turns its
 * words into typed values and makes one call. A missing target throws with its own message, so a
 * platform may have one without the other.
 */
#include "control/host-state-commands.hpp"

#include "control/command-args.hpp"
#include "control/command-targets.hpp"
#include "host/boot-timings.hpp"
#include "host/host-state-value.hpp"
#include "host/host-transition.hpp"

#include <array>
#include <stdexcept>

namespace sim::control::host
{

namespace
{

HostStateService& hostState(const CommandTargets& targets)
{
    return required(targets.hostState,
                    "no host state service on this platform");
}

HostModel& model(const CommandTargets& targets)
{
    return required(targets.hostModel, "no host model on this platform");
}

} // namespace

std::string requestTransition(const CommandTargets& targets,
                              const CommandArgs& args)
{
    // Goes to the state service and not straight to the model, so it needs only the service to be
    // present.
    hostState(targets).requestTransition(
        host_state::parseTypedTransition(args.word("TRANSITION")));
    return "";
}

std::string listTimings(const CommandTargets& targets, const CommandArgs&)
{
    return model(targets).timings().describe();
}

std::string setTiming(const CommandTargets& targets, const CommandArgs& args)
{
    // The step has to pass admitted before the model is changed, and MS is read as a number to
    // build the delay.
    model(targets).setTiming(admitted(host_boot::parseStep(args.word("STEP"))),
                             host_boot::Delay(args.number("MS")));
    return "";
}

std::string setState(const CommandTargets& targets, const CommandArgs& args)
{
    // setState, signalMixed and spoof all put STATE through expandHostState, so they take the same
    // spellings; keep them alike.
    hostState(targets).setState(
        host_state::expandHostState(args.word("STATE")));
    return "";
}

std::string makeAbsent(const CommandTargets& targets, const CommandArgs&)
{
    hostState(targets).setPresent(false);
    return "";
}

std::string makePresent(const CommandTargets& targets, const CommandArgs&)
{
    hostState(targets).setPresent(true);
    return "";
}

std::string failGets(const CommandTargets& targets, const CommandArgs& args)
{
    // Only the exact word "on" switches this on; the handler takes any other word as off, here and
    // in holdGets.
    hostState(targets).failGets(args.word("on|off") == "on");
    return "";
}

std::string holdGets(const CommandTargets& targets, const CommandArgs& args)
{
    hostState(targets).holdGets(args.word("on|off") == "on");
    return "";
}

std::string setReplyType(const CommandTargets& targets, const CommandArgs& args)
{
    // The word is parsed and admitted before the call, so a refused one leaves the reply shape as
    // it was.
    hostState(targets).setReplyShape(
        admitted(parseReplyShape(args.word("string|uint32|dict|none"))));
    return "";
}

std::string signalOther(const CommandTargets& targets, const CommandArgs&)
{
    hostState(targets).signalOtherProperty();
    return "";
}

std::string signalMixed(const CommandTargets& targets, const CommandArgs& args)
{
    hostState(targets).signalMixed(
        host_state::expandHostState(args.word("STATE")));
    return "";
}

std::string spoof(const CommandTargets& targets, const CommandArgs& args)
{
    hostState(targets).spoof(host_state::expandHostState(args.word("STATE")));
    return "";
}

} // namespace sim::control::host
