#include "device-file.hpp"

#include "fuse-api.hpp"

namespace sim
{

DeviceFile::DeviceFile(std::string name, std::string productionPath) :
    fileName(std::move(name)), boundPath(std::move(productionPath))
{
}

void DeviceFile::keepPollHandle(fuse_pollhandle* handle)
{
    pollHandle.reset(handle);
}

void DeviceFile::notifyPollers()
{
    if (pollHandle)
    {
        fuse_lowlevel_notify_poll(pollHandle.get());
    }
}

void DeviceFile::PollHandleDeleter::operator()(fuse_pollhandle* handle) const
{
    fuse_pollhandle_destroy(handle);
}

} // namespace sim
