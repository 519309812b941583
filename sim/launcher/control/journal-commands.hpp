#pragma once

#include "control/command-handler.hpp"

// The handlers of "journal stop|start|pause|resume": journald absent,
// back, or not reading.
namespace sim::control::journal
{

Query stop, start, pause, resume;

} // namespace sim::control::journal
