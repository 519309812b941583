#pragma once

#include "live-state.hpp"

#include <cstddef>
#include <string>
#include <vector>

namespace sim::observe
{

struct ScreenSize
{
    std::size_t width = 80;
    std::size_t height = 24;
};

// The live view's screen for `state`: at most `size.height` lines, none
// wider than `size.width`. The journal gets the rows the rest leaves.
std::vector<std::string> screenLines(const LiveState& state,
                                     const std::string& busAddress,
                                     ScreenSize size);

} // namespace sim::observe
