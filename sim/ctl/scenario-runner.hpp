#pragma once

#include "scenario-parser.hpp"

#include <optional>
#include <ostream>
#include <span>
#include <string>

namespace sim::ctl
{

// Runs the steps against the platform in `dir`, each at its time, printing
// "[+SECONDS] STEP" and the step's output on `out`. Stops at the first step
// that fails and returns its line and why.
std::optional<ScenarioError> runScenario(const std::string& dir,
                                         std::span<const ScenarioStep> steps,
                                         std::ostream& out);

} // namespace sim::ctl
