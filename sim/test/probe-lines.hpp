#pragma once

#include "platform.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sim
{

// Runs a probe program (argv) inside the platform and returns what it
// printed, one entry per line; a probe that fails is a test failure.
inline std::vector<std::string> probeLines(Platform& platform,
                                           const std::vector<std::string>& argv)
{
    std::string out;
    EXPECT_EQ(platform.runInside(argv, &out), 0) << out;
    std::vector<std::string> lines;
    for (size_t start = 0; start < out.size();)
    {
        auto end = out.find('\n', start);
        lines.push_back(out.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

} // namespace sim
