#pragma once

// What both servers cost while nothing asks them anything, with the host
// off: wakeups and CPU time over the idle window.

#include "report-table.hpp"
#include "servers.hpp"
#include "settings.hpp"

#include <vector>

namespace bench
{

std::vector<Row> idleFigures(Servers& servers, const Settings& settings);

} // namespace bench
