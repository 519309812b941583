#pragma once

#include "control-protocol.hpp"
#include "control/command-targets.hpp"

#include <string>
#include <vector>

namespace sim::control
{

// Carries out a command line sent to the launcher, as the catalog reads
// it: hands the reply to `respond`, at once or later from the loop. Words
// that are not a command get the catalog's account of what is wrong.
void runCommand(const CommandTargets& targets,
                const std::vector<std::string>& words, const Respond& respond);

} // namespace sim::control
