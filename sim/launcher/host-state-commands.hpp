#pragma once

#include "command-table.hpp"
#include "host-state-service.hpp"

namespace sim
{

// The "host state VALUE|absent|present|get-fails on|off|reply-type
// wrong|right|signal-other|signal-mixed VALUE|spoof VALUE" group.
CommandTable::Handler hostStateCommands(HostStateService& service);

} // namespace sim
