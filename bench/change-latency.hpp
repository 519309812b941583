#pragma once

// Time from an action to the PropertiesChanged it causes reaching a client.

#include "bus-client.hpp"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace bench
{

// Starts the action that makes change number `sequence` (0, 1, ...) and
// returns what completes it once its signal is in (taking the reply or
// the answer that the action is owed).
using Action = std::function<std::function<void()>(uint64_t sequence)>;

// Runs `count` actions one after another and returns, for each, the
// microseconds from its start to the arrival of the first signal that
// `rule` selects.
std::vector<double> changeLatencies(sim::BusClient& bus,
                                    const std::string& rule,
                                    const Action& action, size_t count);

} // namespace bench
