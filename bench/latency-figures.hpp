#pragma once

// How long a change takes to reach a client as PropertiesChanged: from the
// host's mailbox write (velkorn only), and from a Set (velkorn beside the
// floor).

#include "report-table.hpp"
#include "servers.hpp"
#include "settings.hpp"

#include <vector>

namespace bench
{

std::vector<Row> latencyFigures(Servers& servers, const Settings& settings);

} // namespace bench
