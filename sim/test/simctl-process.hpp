#pragma once

#include "platform.hpp"
#include "process.hpp"

#include <optional>
#include <string>
#include <vector>

// velkorn-simctl of this build (SIM_CTL_PATH) run as a user runs it.
namespace sim::test
{

inline ProcessResult runSimctl(Platform& platform,
                               const std::vector<std::string>& words)
{
    std::vector<std::string> argv = {SIM_CTL_PATH, "--dir", platform.dir()};
    argv.insert(argv.end(), words.begin(), words.end());
    return runProcess(argv, environmentWith({}));
}

// Why the host model's commands cannot be tried: the launcher of this build
// refuses 'host timing' until the model is in it. Nothing once it is.
inline std::optional<std::string> hostModelMissing()
{
    Platform probe({.startService = false});
    auto timing = runSimctl(probe, {"host", "timing"});
    if (timing.status == 0)
    {
        return std::nullopt;
    }
    while (!timing.err.empty() && timing.err.back() == '\n')
    {
        timing.err.pop_back();
    }
    return "the launcher has no host model yet ('host timing' answers: " +
           timing.err + ")";
}

} // namespace sim::test
