#pragma once

// The line that exec-stamp prints before it becomes the measured program.

#include "clock.hpp"

#include <optional>
#include <string_view>

namespace bench
{

inline constexpr std::string_view stampPrefix = "exec-stamp ";

// The moment in "exec-stamp NANOSECONDS"; nothing for any other line.
std::optional<Clock::time_point> parseStampLine(std::string_view line);

} // namespace bench
