/*
 * Supplies the defaults of a simulated file, which accepts opens and refuses ioctls, and keeps at
 * most one poll handle for waking a poller.
 */
#include "device-file.hpp"

#include "fuse-api.hpp"

#include <cerrno>

namespace sim
{

DeviceFile::DeviceFile(std::string name, std::string productionPath) :
    fileName(std::move(name)), boundPath(std::move(productionPath))
{
}

int DeviceFile::open()
{
    return 0;
}

void DeviceFile::release() {}

DeviceFile::ReadResult DeviceFile::ioctl(unsigned, size_t)
{
    return {ENOTTY, {}};
}

void DeviceFile::keepPollHandle(fuse_pollhandle* handle)
{
    // Replacing the handle destroys the older one. The new one is stored before pollerRegistered()
    // runs, so an override can call notifyPollers() at once.
    pollHandle.reset(handle);
    pollerRegistered();
}

void DeviceFile::pollerRegistered() {}

void DeviceFile::notifyPollers()
{
    if (pollHandle)
    {
        fuse_lowlevel_notify_poll(pollHandle.get());
    }
}

void DeviceFile::forgetPollHandle()
{
    pollHandle.reset();
}

void DeviceFile::PollHandleDeleter::operator()(fuse_pollhandle* handle) const
{
    fuse_pollhandle_destroy(handle);
}

} // namespace sim
