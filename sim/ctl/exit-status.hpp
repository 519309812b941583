#pragma once

// velkorn-simctl's exit statuses (EXIT STATUS in its help).
namespace sim::ctl::exit_status
{

inline constexpr int ok = 0;
// The launcher refused the command or could not be reached, or a scenario
// step failed.
inline constexpr int failed = 1;
// Nothing was sent: the command line or the scenario file is wrong.
inline constexpr int usage = 2;

} // namespace sim::ctl::exit_status
