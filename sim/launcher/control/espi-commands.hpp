#pragma once

#include "control/command-handler.hpp"

// The handlers of "espi ...": the platform's end of the eSPI platform
// reset wire.
namespace sim::control::espi
{

Query send, close, failNextRead;

} // namespace sim::control::espi
