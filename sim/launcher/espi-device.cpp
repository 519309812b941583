#include "espi-device.hpp"

#include "escape.hpp"
#include "platform-paths.hpp"

#include <cerrno>
#include <poll.h>
#include <stdexcept>

namespace sim
{

EspiDevice::EspiDevice(EventLog& eventLog) :
    DeviceFile(std::string(fileName), std::string(paths::espiDevice)),
    events(eventLog)
{
}

// A regular file: a FIFO or device node on a FUSE mount would be served by
// the kernel, not by us.
void EspiDevice::describe(struct stat& attributes) const
{
    attributes.st_mode = S_IFREG | 0600;
}

// The offset is ignored: a stream has none.
DeviceFile::ReadResult EspiDevice::read(OpenFileId, size_t size, off_t)
{
    if (readErrorArmed)
    {
        readErrorArmed = false;
        events.add("espi-read-eio");
        return {EIO, {}};
    }
    if (queue.empty())
    {
        return {closed ? 0 : EAGAIN, {}};
    }
    ReadResult result{0, queue.substr(0, size)};
    queue.erase(0, result.data.size());
    return result;
}

// Only the platform writes ('espi send'); a device without a write
// operation answers EINVAL.
int EspiDevice::write(std::string_view, off_t)
{
    return -EINVAL;
}

// Like a FIFO: readable while bytes are queued, hung up once the platform's
// end is closed. A pending error also makes the reader come and read.
unsigned EspiDevice::pollEvents(OpenFileId) const
{
    unsigned events = 0;
    if (readErrorArmed || !queue.empty())
    {
        events |= POLLIN | POLLRDNORM;
    }
    if (closed)
    {
        events |= POLLHUP;
    }
    return events;
}

bool EspiDevice::blockingReadsWait() const
{
    return true;
}

void EspiDevice::pollerRegistered(OpenFileId openFile)
{
    if ((pollEvents(openFile) & (POLLIN | POLLHUP)) == 0)
    {
        events.add("espi-poll-wait");
    }
}

void EspiDevice::readerWaits()
{
    events.add("espi-read-wait");
}

void EspiDevice::send(std::string_view bytes)
{
    if (closed)
    {
        throw std::runtime_error("the eSPI device is closed; 'service start' "
                                 "opens it again");
    }
    for (char byte : bytes)
    {
        queue.push_back(byte);
        events.add("espi " + escape({&byte, 1}));
    }
    wakeWaiters();
}

void EspiDevice::close()
{
    if (closed)
    {
        throw std::runtime_error("the eSPI device is closed already");
    }
    closed = true;
    events.add("espi-closed");
    wakeWaiters();
}

void EspiDevice::reopenIfClosed()
{
    if (closed)
    {
        closed = false;
        queue.clear();
        events.add("espi-reopened");
        wakeWaiters();
    }
}

void EspiDevice::armReadError()
{
    readErrorArmed = true;
    events.add("espi-fault eio");
    wakeWaiters();
}

} // namespace sim
