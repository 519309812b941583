#include "device-file.hpp"

#include "fuse-api.hpp"

namespace sim
{

DeviceFile::DeviceFile(std::string name, std::string productionPath) :
    name_(std::move(name)), productionPath_(std::move(productionPath))
{
}

void DeviceFile::keepPollHandle(fuse_pollhandle* handle)
{
    pollHandle_.reset(handle);
}

void DeviceFile::notifyPollers()
{
    if (pollHandle_)
    {
        fuse_lowlevel_notify_poll(pollHandle_.get());
    }
}

void DeviceFile::PollHandleDeleter::operator()(fuse_pollhandle* handle) const
{
    fuse_pollhandle_destroy(handle);
}

} // namespace sim
