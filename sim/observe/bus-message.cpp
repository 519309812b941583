/*
 * Reduces a variant read from the bus to the few types of BusValue.
 */
#include "bus-message.hpp"

#include "overloaded.hpp"

namespace sim::observe::message
{

BusValue busValue(const WireValue& value)
{
    // The generic lambda takes the integer types. Its braces forbid narrowing, so adding an
    // unsigned 64-bit type to WireValue would not compile here.
    return std::visit(
        Overloaded{[](bool flag) -> BusValue { return flag; },
                   [](const std::string& text) -> BusValue { return text; },
                   [](const ObjectPath& path) -> BusValue { return path.str; },
                   [](const Signature& signature) -> BusValue
                   { return signature.str; },
                   [](const bus_values::OtherContents& other) -> BusValue
                   { return "<" + other.signature + ">"; },
                   [](auto number) -> BusValue
                   { return std::int64_t{number}; }},
        value);
}

} // namespace sim::observe::message
