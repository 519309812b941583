#pragma once

#include <array>
#include <string_view>

namespace sim::observe
{

// The GPIO lines the observer follows: the service's select outputs and the
// host's wires they follow.
inline constexpr std::array<std::string_view, 4> observedLines = {
    "SEL_CPU0_I3C_DDR_SW", "SEL_CPU1_I3C_DDR_SW", "VW_DIMM_I3C_SWITCH",
    "VW_FM_BIOS_POST_CMPLT_N"};

} // namespace sim::observe
