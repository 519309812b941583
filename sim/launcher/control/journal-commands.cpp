#include "control/journal-commands.hpp"

#include "control/command-args.hpp"
#include "control/command-targets.hpp"

#include <array>
#include <stdexcept>

namespace sim::control::journal_commands
{

namespace
{

// Acts on journald and logs `event` once it has.
template <void (Journald::*action)(), const char* event>
std::string control(const CommandTargets& targets, const CommandArgs&)
{
    if (!targets.journald || !targets.events)
    {
        throw std::invalid_argument("no simulated journald on this platform");
    }
    (targets.journald->*action)();
    targets.events->add(event);
    return "";
}

constexpr char stopped[] = "journal-stopped";
constexpr char started[] = "journal-started";
constexpr char paused[] = "journal-paused";
constexpr char resumed[] = "journal-resumed";

constexpr auto entries = std::to_array<CommandEntry>({
    {Subject::journal, "journal stop",
     "Stop journald and remove its sockets: senders get ENOENT.",
     &control<&Journald::stopAndRemoveSockets, stopped>},
    {Subject::journal, "journal start",
     "Start journald again on the same journal directory; returns once it "
     "accepts records.",
     &control<&Journald::restart, started>},
    {Subject::journal, "journal pause",
     "journald stops reading (SIGSTOP): its sockets' queues fill and "
     "blocking senders block.",
     &control<&Journald::pause, paused>},
    {Subject::journal, "journal resume", "journald reads again (SIGCONT).",
     &control<&Journald::resume, resumed>},
});

} // namespace

} // namespace sim::control::journal_commands

namespace sim::control
{

std::span<const CommandEntry> journalCommands()
{
    return journal_commands::entries;
}

} // namespace sim::control
