/*
 * Answers reads of a simulated file, or keeps them waiting, and holds one poll handle per open
 * file. A read is tried at once; when the device has nothing, it fails with EAGAIN or joins
 * waitingReads. wakeWaiters() then notifies the pollers and retries the waiting reads through the
 * same answerUnlessEmpty().
 */
#include "devices/device-file.hpp"

#include <cerrno>

namespace sim
{

DeviceFile::DeviceFile(std::string name, std::string productionPath) :
    fileName(std::move(name)), boundPath(std::move(productionPath))
{
}

int DeviceFile::open(OpenFileId, int)
{
    return 0;
}

void DeviceFile::release(OpenFileId) {}

DeviceFile::ReadResult DeviceFile::ioctl(unsigned, size_t)
{
    return {ENOTTY, {}};
}

void DeviceFile::serveRead(fuse_req_t request, OpenFileId openFile, size_t size,
                           off_t offset, bool nonBlocking)
{
    if (answerUnlessEmpty(request, openFile, size, offset))
    {
        return;
    }
    if (nonBlocking || !blockingReadsWait())
    {
        fuse_reply_err(request, EAGAIN);
        return;
    }
    // Queued before readerWaits() runs, so an override that calls wakeWaiters() finds this read
    // too.
    waitingReads.add(request, openFile, size, offset);
    readerWaits();
}

bool DeviceFile::answerUnlessEmpty(fuse_req_t request, OpenFileId openFile,
                                   size_t size, off_t offset)
{
    auto result = read(openFile, size, offset);
    // EAGAIN alone leaves the request unanswered, and the caller must then reply or queue it.
    // Empty data without an error is an answer: the reader sees end of file.
    if (result.error == EAGAIN)
    {
        return false;
    }
    if (result.error != 0)
    {
        fuse_reply_err(request, result.error);
    }
    else
    {
        fuse_reply_buf(request, result.data.data(), result.data.size());
    }
    return true;
}

void DeviceFile::failWaitingReads(int error)
{
    waitingReads.failAll(error);
}

bool DeviceFile::blockingReadsWait() const
{
    return false;
}

void DeviceFile::keepPollHandle(OpenFileId openFile, fuse_pollhandle* handle)
{
    // The first poll creates the entry; a later one destroys the previous handle of this open file
    // and leaves the others alone.
    pollHandles[openFile].reset(handle);
    pollerRegistered(openFile);
}

void DeviceFile::forgetPollHandle(OpenFileId openFile)
{
    // Erasing destroys the handle, and does nothing for an open file that never handed one over.
    pollHandles.erase(openFile);
}

void DeviceFile::pollerRegistered(OpenFileId) {}

void DeviceFile::readerWaits() {}

void DeviceFile::wakeWaiters()
{
    for (const auto& [openFile, handle] : pollHandles)
    {
        fuse_lowlevel_notify_poll(handle.get());
    }
    waitingReads.retry(
        [this](fuse_req_t request, OpenFileId openFile, size_t size,
               off_t offset)
        { return answerUnlessEmpty(request, openFile, size, offset); });
}

void DeviceFile::PollHandleDeleter::operator()(fuse_pollhandle* handle) const
{
    fuse_pollhandle_destroy(handle);
}

} // namespace sim
