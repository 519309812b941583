#pragma once

#include "command-table.hpp"
#include "register-attribute.hpp"

#include <map>
#include <string>

namespace sim
{

using RegisterMap = std::map<std::string, RegisterAttribute*, std::less<>>;

// The "reg NAME get|set N|text STRING|refuse-writes on|off|writes" group.
CommandTable::Handler registerCommands(RegisterMap registers);

} // namespace sim
