#pragma once

#include <string_view>

namespace sim::ctl
{

// Whether an event line matches the PATTERN of wait-event: a pattern with
// *, ? or [ is a glob for the whole line, any other one a part of it.
bool eventMatches(std::string_view pattern, std::string_view line);

} // namespace sim::ctl
