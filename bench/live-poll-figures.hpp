#pragma once

// What the service costs with the host on, on a live system: wakeups and
// CPU time per second, and its system calls per poll of a line as the
// kernel sees them through strace.

#include "report-table.hpp"
#include "servers.hpp"
#include "settings.hpp"

#include <vector>

namespace bench
{

// Leaves the host on.
std::vector<Row> livePollFigures(Servers& servers, const Settings& settings);

} // namespace bench
