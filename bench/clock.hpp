#pragma once

// The benchmark's one clock: CLOCK_MONOTONIC, which exec-stamp reads too.

#include <chrono>

namespace bench
{

using Clock = std::chrono::steady_clock;

inline double millisecondsBetween(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double, std::milli>(to - from).count();
}

} // namespace bench
