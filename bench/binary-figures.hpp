#pragma once

// Stripped binary sizes: the service for x86-64 (beside the floor) and, if
// it was cross-built, for armhf.

#include "report-table.hpp"
#include "settings.hpp"

#include <vector>

namespace bench
{

std::vector<Row> binaryFigures(const Settings& settings);

} // namespace bench
