#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

// Durations as scenario files write them.
namespace sim::ctl
{

// Whole milliseconds ("500ms") or seconds with up to three decimals ("2s",
// "1.5s"), at most a day; nothing for any other text.
std::optional<std::chrono::milliseconds> parseDuration(std::string_view text);

// Seconds with three decimals: "1.234s".
std::string formatSeconds(std::chrono::milliseconds duration);

} // namespace sim::ctl
