#pragma once

// Time from exec to the bus name owned and to the objects announced, for
// velkorn beside the floor; restarts both servers of the session.

#include "report-table.hpp"
#include "servers.hpp"
#include "settings.hpp"

#include <vector>

namespace bench
{

std::vector<Row> startupFigures(Servers& servers, const Settings& settings);

} // namespace bench
