#pragma once

#include "control/command-handler.hpp"

// The handlers of "reg NAME ...": the register attributes.
namespace sim::control::reg
{

Query get, set, pinText, refuseReads, refuseWrites, writes;

} // namespace sim::control::reg
