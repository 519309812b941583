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

// Why commands that the launcher gets from work merged apart from the
// control tool's cannot be tried: the launcher of this build refuses
// `probe` (on a platform without the service), named `what` in the reason.
// Nothing once it takes it.
inline std::optional<std::string>
launcherLacks(const std::vector<std::string>& probe, const std::string& what)
{
    Platform platform({.startService = false});
    auto answer = runSimctl(platform, probe);
    if (answer.status == 0)
    {
        return std::nullopt;
    }
    std::string command;
    for (const auto& word : probe)
    {
        command += (command.empty() ? "" : " ") + word;
    }
    auto firstLine = answer.err.substr(0, answer.err.find('\n'));
    return "the launcher has no " + what + " yet ('" + command +
           "' answers: " + firstLine + ")";
}

// Why the host model's commands cannot be tried (see launcherLacks).
inline std::optional<std::string> hostModelMissing()
{
    return launcherLacks({"host", "timing"}, "host model");
}

} // namespace sim::test
