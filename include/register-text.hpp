#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace register_text
{

// Parses the first line of a register attribute as unsigned decimal text,
// as std::stoul does on the BMC: leading white space and a sign are
// accepted, digits are taken up to the first non-digit. Empty when the line
// does not begin with a number. A number beyond 32 bits throws the
// conversion's std::out_of_range("stoul") on every architecture, as it does
// on the BMC's, where unsigned long has 32 bits.
std::optional<uint32_t> parse(const std::string& line);

} // namespace register_text
