#pragma once

#include "control/command-table.hpp"
#include "devices/register-attribute.hpp"

#include <map>
#include <string>

namespace sim
{

using RegisterMap = std::map<std::string, RegisterAttribute*, std::less<>>;

// The "reg NAME get|set N|text STRING|refuse-writes on|off|writes" group.
CommandTable::Handler registerCommands(RegisterMap registers);

} // namespace sim
