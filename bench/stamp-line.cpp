/*
 * Reads the exec moment out of a stamp line, so that it can be compared with times taken from
 * Clock.
 */
#include "stamp-line.hpp"

#include <charconv>
#include <cstdint>

namespace bench
{

std::optional<Clock::time_point> parseStampLine(std::string_view line)
{
    if (!line.starts_with(stampPrefix))
    {
        return std::nullopt;
    }
    line.remove_prefix(stampPrefix.size());
    int64_t nanoseconds = 0;
    auto [end, error] =
        std::from_chars(line.data(), line.data() + line.size(), nanoseconds);
    // The number must fill the rest of the line: "exec-stamp 12x" stops at the x and is refused.
    if (error != std::errc() || end != line.data() + line.size())
    {
        return std::nullopt;
    }
    // steady_clock is CLOCK_MONOTONIC, which exec-stamp reads.
    return Clock::time_point(std::chrono::nanoseconds(nanoseconds));
}

} // namespace bench
