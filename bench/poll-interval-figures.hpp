#pragma once

// How steadily the one-second core-BIOS poll runs, with the bus quiet and
// while a client keeps the service busy with Gets.

#include "report-table.hpp"
#include "session.hpp"
#include "settings.hpp"

#include <vector>

namespace bench
{

// Leaves the host on with the SIO bit clear, the core-BIOS poll running.
std::vector<Row> pollIntervalFigures(Session& session,
                                     const Settings& settings);

} // namespace bench
