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

// Where the platform is, as the view tells the user.
struct PlatformPlaces
{
    std::string stateDir;
    std::string busAddress;
    // velkorn-simctl as the user runs it: a path, or a name on PATH.
    std::string controlTool;
};

// What the user chose to see, and whether keys reach the view.
struct ViewSettings
{
    JournalRecords journal = JournalRecords::infoAndAbove;
    // The view reads keys (its input is a terminal): the footer names them.
    bool keys = false;
};

// The key that switches between the two kinds of JournalRecords.
inline constexpr char debugKey = 'd';

// The live view's screen for `state`: at most `size.height` lines, none
// wider than `size.width`. The journal gets the rows the rest leaves.
std::vector<std::string> screenLines(const LiveState& state,
                                     const PlatformPlaces& places,
                                     const ViewSettings& settings,
                                     ScreenSize size);

} // namespace sim::observe
