#pragma once

#include "command-table.hpp"
#include "event-log.hpp"
#include "journald.hpp"

namespace sim
{

// The "journal stop|start|pause|resume" group: journald absent, back, or
// not reading.
CommandTable::Handler journalCommands(Journald& journald, EventLog& events);

} // namespace sim
