#pragma once

#include "control/command-table.hpp"
#include "host/host-model.hpp"
#include "host/host-state-service.hpp"

namespace sim
{

// The "host state VALUE|absent|present|get-fails on|off|hold-gets
// on|off|reply-type string|uint32|dict|none|signal-other|signal-mixed
// VALUE|spoof VALUE|transition On|Off|Reboot|timing [STEP MS]" group.
CommandTable::Handler hostStateCommands(HostStateService& service,
                                        HostModel& model);

} // namespace sim
