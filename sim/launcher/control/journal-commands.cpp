/*
 * Carries out the "journal" commands, which stop, start, pause and resume the simulated journald.
 * Each names a Journald method and an event, and one shared function does the rest.
 */
#include "control/journal-commands.hpp"

#include "control/command-targets.hpp"

#include <stdexcept>

namespace sim::control::journal
{

namespace
{

// Acts on journald and logs `event` once it has.
std::string control(const CommandTargets& targets, void (Journald::*action)(),
                    const char* event)
{
    // Both targets are checked before anything is done, so journald is not touched where the event
    // could not be logged.
    if (!targets.journald || !targets.events)
    {
        throw std::invalid_argument("no simulated journald on this platform");
    }
    (targets.journald->*action)();
    // If the action throws, this is skipped and no event is logged.
    targets.events->add(event);
    return "";
}

} // namespace

std::string stop(const CommandTargets& targets, const CommandArgs&)
{
    return control(targets, &Journald::stopAndRemoveSockets, "journal-stopped");
}

std::string start(const CommandTargets& targets, const CommandArgs&)
{
    return control(targets, &Journald::restart, "journal-started");
}

std::string pause(const CommandTargets& targets, const CommandArgs&)
{
    return control(targets, &Journald::pause, "journal-paused");
}

std::string resume(const CommandTargets& targets, const CommandArgs&)
{
    return control(targets, &Journald::resume, "journal-resumed");
}

} // namespace sim::control::journal
