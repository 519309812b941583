#pragma once

#include "command-table.hpp"
#include "espi-device.hpp"

namespace sim
{

// The "espi send BYTES|close|fault eio" group. `device` is null when the
// platform runs without the eSPI device.
CommandTable::Handler espiCommands(EspiDevice* device);

} // namespace sim
