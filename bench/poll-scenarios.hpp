#pragma once

// The host-on states whose polls the cost figures measure, and the host
// side's commands that make each from the one before.

#include <array>
#include <string>
#include <vector>

namespace bench
{

struct PollScenario
{
    const char* label;
    std::vector<std::vector<std::string>> commands;
    // What the simulated platform logs once these polls run: its reads of
    // the SIO register and of each wire.
    std::vector<const char*> awaitedReads;
};

inline constexpr const char* sioRead = "read sio_status";
inline constexpr const char* dimmRead = "gpio read VW_DIMM_I3C_SWITCH ";
inline constexpr const char* postRead = "gpio read VW_FM_BIOS_POST_CMPLT_N ";

inline const std::array<PollScenario, 2> pollScenarios = {{
    {"Host on, SIO bit clear (core-BIOS and DIMM-wire polls)",
     {{"host", "state", "Running"}},
     {sioRead, dimmRead}},
    {"Host on, core BIOS done (POST-wire and DIMM-wire polls)",
     {{"reg", "sio_status", "set", "1"}},
     {postRead, dimmRead}},
}};

} // namespace bench
