#pragma once

#include "update.hpp"

#include <systemd/sd-bus.h>

#include <string>
#include <utility>
#include <vector>

// Reads the parts of bus messages the observer needs. Each throws
// std::system_error when the message does not have the expected shape.
namespace sim::observe::message
{

using Properties = std::vector<std::pair<std::string, BusValue>>;
// Interface names, each with its properties.
using Interfaces = std::vector<std::pair<std::string, Properties>>;

std::string readString(sd_bus_message* message);
std::string readObjectPath(sd_bus_message* message);
// A variant; other than a boolean, an integer or a string, it is skipped
// and stands as "<signature>".
BusValue readVariant(sd_bus_message* message);
// a{sv}
Properties readProperties(sd_bus_message* message);
// a{sa{sv}}
Interfaces readInterfaces(sd_bus_message* message);
// as
std::vector<std::string> readStrings(sd_bus_message* message);

} // namespace sim::observe::message
