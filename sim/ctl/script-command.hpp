#pragma once

#include <string>

namespace sim::ctl
{

// `velkorn-simctl script FILE` on the platform in `dir`: reads the scenario
// from FILE (- for standard input), reports every syntax error, or runs it;
// returns the exit status (see exit-status.hpp).
int runScriptCommand(const std::string& dir, const std::string& file);

} // namespace sim::ctl
