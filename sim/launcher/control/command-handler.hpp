#pragma once

#include "control-protocol.hpp"

#include <string>

namespace sim::control
{

class CommandArgs;
struct CommandTargets;

// What the launcher does for a command. An immediate handler returns the
// output; a deferred one answers through `respond` instead, exactly once,
// now or later from the loop (copying what it needs of the arguments).
// Either throws (any std::exception) to refuse the command, a deferred
// one only before it has answered.
using Query = std::string(const CommandTargets& targets,
                          const CommandArgs& args);
using Deferred = void(const CommandTargets& targets, const CommandArgs& args,
                      const Respond& respond);
using ImmediateHandler = Query*;
using DeferredHandler = Deferred*;

} // namespace sim::control
