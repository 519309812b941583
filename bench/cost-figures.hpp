#pragma once

// What the service costs per second on a simulated platform with the host
// on and its polls running, and the reads of each poll that the platform
// saw.

#include "report-table.hpp"
#include "session.hpp"
#include "settings.hpp"

#include <vector>

namespace bench
{

// Leaves the host on.
std::vector<Row> pollFigures(Session& session, const Settings& settings);

} // namespace bench
