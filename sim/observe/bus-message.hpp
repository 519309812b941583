#pragma once

#include "bus-values.hpp"
#include "update.hpp"

#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

// What the observer takes from the service's messages, read with
// bus_values: the values of any type, and the dicts in the order they come.
namespace sim::observe::message
{

// A variant as it comes: each type that BusValue keeps, or anything else
// by its signature.
using WireValue =
    std::variant<bool, std::uint8_t, std::int16_t, std::uint16_t, std::int32_t,
                 std::uint32_t, std::int64_t, std::string, ObjectPath,
                 Signature, bus_values::OtherContents>;

// a{sv}
using Properties = std::vector<std::pair<std::string, WireValue>>;
// a{sa{sv}}: interface names, each with its properties.
using Interfaces = std::vector<std::pair<std::string, Properties>>;
// a{oa{sa{sv}}}, GetManagedObjects' answer.
using Objects = std::vector<std::pair<ObjectPath, Interfaces>>;

// Booleans stay booleans, integers widen, strings, object paths and
// signatures are text, and anything else is its signature in angle
// brackets.
BusValue busValue(const WireValue& value);

} // namespace sim::observe::message
