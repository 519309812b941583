#include "platform/platform-filesystem.hpp"

#include "platform/machine-id.hpp"
#include "platform/mounts.hpp"
#include "platform/platform-paths.hpp"

#include <array>
#include <filesystem>
#include <string_view>

namespace sim
{

namespace
{

constexpr std::array<std::string_view, 6> boundDeviceNodes = {
    "null", "zero", "full", "random", "urandom", "fuse"};

struct DevLink
{
    std::string_view name;
    std::string_view target;
};

constexpr std::array<DevLink, 5> devLinks = {{
    {"fd", "/proc/self/fd"},
    {"stdin", "/proc/self/fd/0"},
    {"stdout", "/proc/self/fd/1"},
    {"stderr", "/proc/self/fd/2"},
    // syslog(3) and logger write here; journald listens behind it.
    {"log", "/run/systemd/journal/dev-log"},
}};

void setUpRun(const std::string& journalRoot)
{
    mounts::mountTmpfs("/run", "mode=0755");
    mounts::makeDirectories(std::string(paths::journalSockets));
    mounts::makeDirectories(std::string(paths::journaldDropIns));
    mounts::makeDirectories(std::string(paths::privateArea), 0700);
    mounts::makeDirectories(std::string(paths::runLog));
    mounts::bindMount(journalRoot, std::string(paths::runLog));
}

// The new /dev is assembled aside and moved into place whole, because the
// host's nodes are the sources of its bind mounts.
void setUpDev()
{
    const std::string staging(paths::devStaging);
    mounts::makeDirectories(staging);
    mounts::mountTmpfs(staging, "mode=0755");
    for (auto node : boundDeviceNodes)
    {
        auto target = staging + "/" + std::string(node);
        mounts::createEmptyFile(target);
        mounts::bindMount("/dev/" + std::string(node), target);
    }
    for (const auto& link : devLinks)
    {
        mounts::createSymlink(std::string(link.target),
                              staging + "/" + std::string(link.name));
    }
    mounts::moveMount(staging, "/dev");
}

void setUpSysfs()
{
    mounts::mountTmpfs(std::string(paths::sysPlatform), "mode=0755");
    mounts::makeDirectories(std::string(paths::lpcRegisters));
}

// The simulated board is the reference board: a wiring file of the machine
// it runs on must not change what the service does here.
void hideHostConfig()
{
    const std::string dir(paths::serviceConfigDir);
    if (std::filesystem::is_directory(dir))
    {
        mounts::mountTmpfs(dir, "mode=0755");
    }
}

} // namespace

void setUpPlatformFilesystem(const std::string& journalRoot)
{
    setUpRun(journalRoot);
    setUpDev();
    setUpSysfs();
    hideHostConfig();
    ensureMachineId(std::string(paths::machineId),
                    std::string(paths::privateArea));
}

} // namespace sim
