#include "devices/espi-device.hpp"

#include "escape.hpp"
#include "platform/platform-paths.hpp"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>

namespace sim
{

namespace
{

// The sample before the host has driven the wire.
constexpr char undriven = 'U';

} // namespace

EspiDevice::EspiDevice(EventLog& eventLog, bool sampleOnOpen,
                       std::string path) :
    DeviceFile(std::string(fileName), std::move(path)),
    events(eventLog), sampleAtOpen(sampleOnOpen), wire(undriven)
{
}

// A regular file: a FIFO or device node on a FUSE mount would be served by
// the kernel, not by us.
void EspiDevice::describe(struct stat& attributes) const
{
    attributes.st_mode = S_IFREG | 0600;
}

// The driver takes read-only opens only; which errno it gives the others is
// ours to choose.
int EspiDevice::open(OpenFileId openFile, int flags)
{
    if ((flags & O_ACCMODE) != O_RDONLY)
    {
        events.add("espi-open-refused");
        return EACCES;
    }
    auto& reports = pending[openFile];
    if (sampleAtOpen)
    {
        reports.assign(1, wire);
        events.add("espi-open " + escape({&wire, 1}));
    }
    else
    {
        events.add("espi-open");
    }
    return 0;
}

void EspiDevice::release(OpenFileId openFile)
{
    pending.erase(openFile);
}

// The offset is ignored: a stream has none.
DeviceFile::ReadResult EspiDevice::read(OpenFileId openFile, size_t size, off_t)
{
    if (readErrorArmed)
    {
        readErrorArmed = false;
        events.add("espi-read-eio");
        return {EIO, {}};
    }
    auto& reports = pending[openFile];
    if (reports.empty())
    {
        return {closed ? 0 : EAGAIN, {}};
    }
    ReadResult result{0, reports.substr(0, size)};
    reports.erase(0, result.data.size());
    return result;
}

// Only the host drives the wire; a device without a write operation
// answers EINVAL.
int EspiDevice::write(std::string_view, off_t)
{
    return -EINVAL;
}

// Readable while a report is pending, hung up once the platform's end is
// closed. A pending error also makes the reader come and read.
unsigned EspiDevice::pollEvents(OpenFileId openFile) const
{
    unsigned events = 0;
    if (readErrorArmed || hasPending(openFile))
    {
        events |= POLLIN | POLLRDNORM;
    }
    if (closed)
    {
        events |= POLLHUP;
    }
    return events;
}

bool EspiDevice::hasPending(OpenFileId openFile) const
{
    auto it = pending.find(openFile);
    return it != pending.end() && !it->second.empty();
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

void EspiDevice::send(std::string_view levels)
{
    if (closed)
    {
        throw std::runtime_error("the eSPI device is closed; 'service start' "
                                 "opens it again");
    }
    for (char level : levels)
    {
        drive(level);
    }
}

void EspiDevice::drive(char level)
{
    wire = level;
    events.add("espi " + escape({&level, 1}));
    if (closed)
    {
        return;
    }
    for (auto& [openFile, reports] : pending)
    {
        reports.push_back(level);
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
