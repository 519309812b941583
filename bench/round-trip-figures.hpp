#pragma once

// Round trips per second of Get and Set, one call at a time and with 16 in
// flight, on velkorn beside the floor.

#include "report-table.hpp"
#include "servers.hpp"
#include "settings.hpp"

#include <vector>

namespace bench
{

std::vector<Row> roundTripFigures(Servers& servers, const Settings& settings);

} // namespace bench
