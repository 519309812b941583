#include "control/journal-commands.hpp"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <string_view>

namespace sim
{

namespace
{

struct JournalCommand
{
    std::string_view name;
    void (Journald::*action)();
    std::string_view event;
};

constexpr std::array<JournalCommand, 4> journalCommandTable = {{
    {"stop", &Journald::stopAndRemoveSockets, "journal-stopped"},
    {"start", &Journald::restart, "journal-started"},
    {"pause", &Journald::pause, "journal-paused"},
    {"resume", &Journald::resume, "journal-resumed"},
}};

} // namespace

CommandTable::Handler journalCommands(Journald& journald, EventLog& events)
{
    return [&journald, &events](CommandTable::Args args)
    {
        const auto* command =
            std::find_if(journalCommandTable.begin(), journalCommandTable.end(),
                         [&](const auto& entry)
                         { return args.size() == 1 && args[0] == entry.name; });
        if (command == journalCommandTable.end())
        {
            throw std::invalid_argument(
                "usage: journal stop | start | pause | resume");
        }
        (journald.*(command->action))();
        events.add(command->event);
        return std::string();
    };
}

} // namespace sim
