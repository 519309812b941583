#pragma once

// What the service costs while nothing asks it anything: idle with the host
// off (the floor beside it), and per second with the host on and its polls
// running.

#include "report-table.hpp"
#include "session.hpp"
#include "settings.hpp"

#include <vector>

namespace bench
{

std::vector<Row> idleFigures(Session& session, const Settings& settings);
// Leaves the host on.
std::vector<Row> pollFigures(Session& session, const Settings& settings);

} // namespace bench
