#pragma once

#include "control/command-catalog.hpp"

#include <span>

namespace sim::control
{

// "espi send BYTES|close|fault eio": the platform's end of the eSPI
// platform reset wire.
std::span<const CommandEntry> espiCommands();

} // namespace sim::control
