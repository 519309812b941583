#pragma once

#include "control/command-handler.hpp"

// The handlers of "host ...": transitions through the host model, its boot
// timings, and the host state service's state, presence and faults.
namespace sim::control::host
{

Query requestTransition, listTimings, setTiming, setState, makeAbsent,
    makePresent, failGets, holdGets, setReplyType, signalOther, signalMixed,
    spoof;

} // namespace sim::control::host
