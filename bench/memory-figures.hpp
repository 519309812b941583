#pragma once

// The service's memory once started (private, RSS and PSS) as the mailbox
// grows, the floor's beside it at each size, and what each register adds.
// Writes the points to memory.dat for the plot.

#include "report-table.hpp"
#include "settings.hpp"

#include <vector>

namespace bench
{

std::vector<Row> memoryFigures(const Settings& settings);

} // namespace bench
