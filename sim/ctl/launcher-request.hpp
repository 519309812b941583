#pragma once

#include "control-protocol.hpp"

#include <string>
#include <vector>

namespace sim::ctl
{

// Sends one command to the launcher of the platform in `dir` and returns
// its answer. Throws std::exception when the launcher cannot be reached or
// answers nonsense.
control::Reply requestFromLauncher(const std::string& dir,
                                   const std::vector<std::string>& words);

} // namespace sim::ctl
