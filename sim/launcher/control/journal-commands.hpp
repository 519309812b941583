#pragma once

#include "control/command-table.hpp"
#include "platform/event-log.hpp"
#include "platform/journald.hpp"

namespace sim
{

// The "journal stop|start|pause|resume" group: journald absent, back, or
// not reading.
CommandTable::Handler journalCommands(Journald& journald, EventLog& events);

} // namespace sim
