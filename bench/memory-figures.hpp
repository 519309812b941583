#pragma once

// The service's memory (RSS and PSS) once started, as the mailbox grows;
// the floor's beside the first size. Writes the points to memory.dat for
// the plot.

#include "report-table.hpp"
#include "settings.hpp"

#include <vector>

namespace bench
{

std::vector<Row> memoryFigures(const Settings& settings);

} // namespace bench
