#pragma once

#include "control/command-table.hpp"
#include "devices/espi-device.hpp"

namespace sim
{

// The "espi send BYTES|close|fault eio" group. `device` is null when the
// platform runs without the eSPI device.
CommandTable::Handler espiCommands(EspiDevice* device);

} // namespace sim
