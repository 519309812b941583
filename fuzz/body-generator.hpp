#pragma once

// Builds message bodies from fuzz input: the input names the body's D-Bus
// signature and then the data of each value, so that mutations reach every
// type and nesting that D-Bus allows (see README.md for the format). What was
// appended comes back as a tree for the targets to check the decoding
// against.

#include "byte-reader.hpp"

#include <systemd/sd-bus.h>

#include <optional>
#include <string>
#include <vector>

namespace fuzz
{

// One appended value.
struct Value
{
    std::string type; // its complete D-Bus type
    std::string text; // of a string, object path or signature
    // Array elements, struct and dict entry fields, a variant's content.
    std::vector<Value> members;
};

// Appends the body that `input` describes to `m`; the top-level values, or
// nothing when the input describes no body that D-Bus allows (`m` is then
// half-built, for the caller to drop).
std::optional<std::vector<Value>> appendBody(sd_bus_message* m,
                                             ByteReader& input);

} // namespace fuzz
