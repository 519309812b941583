/*
 * Collects the mount path and production path of each device file and forks a child that
 * bind-mounts them in turn. The loop learns of the child's end through its pid descriptor, and
 * onExit() reaps it and passes the status on. The first mount that fails ends the child with 1.
 */
#include "devices/device-binds.hpp"

#include <sys/mount.h>

#include <string>
#include <utility>
#include <vector>

namespace sim
{

namespace
{

ChildProcess forkBinds(const FuseServer& fuse)
{
    // The paths are gathered before the fork, so the child works on its own strings.
    std::vector<std::pair<std::string, std::string>> binds;
    for (const auto* file : fuse.deviceFiles())
    {
        binds.emplace_back(fuse.pathOf(*file), file->productionPath());
    }
    return ChildProcess::fork(
        [binds]
        {
            for (const auto& [source, target] : binds)
            {
                if (::mount(source.c_str(), target.c_str(), nullptr, MS_BIND,
                            nullptr) < 0)
                {
                    return 1;
                }
            }
            return 0;
        });
}

} // namespace

DeviceBinds::DeviceBinds(EventLoop& eventLoop, const FuseServer& fuse,
                         std::function<void(int status)> onDone) :
    loop(eventLoop),
    done(std::move(onDone)), binder(forkBinds(fuse))
{
    loop.watch(binder.pidFd(), POLLIN, [this](short) { onExit(); });
}

DeviceBinds::~DeviceBinds()
{
    // onExit() has already removed the watch of a child it reaped.
    if (!binder.exited())
    {
        loop.unwatch(binder.pidFd());
    }
}

void DeviceBinds::onExit()
{
    loop.unwatch(binder.pidFd());
    done(binder.reap());
}

} // namespace sim
