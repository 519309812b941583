#pragma once

#include <optional>
#include <string>

namespace register_text
{

// Parses the first line of a register attribute as unsigned decimal text,
// as std::stoul does: leading white space and a sign are accepted, digits
// are taken up to the first non-digit. Empty when the line does not begin
// with a number; a number too large for unsigned long throws the
// conversion's std::out_of_range.
std::optional<unsigned long> parse(const std::string& line);

} // namespace register_text
