/*
 * Presents the mailbox registers as a device file and logs what happens to them. Requests from the
 * opener and calls from the host side both act on `state`, which holds the values and the snapshot
 * queue; this class adds the single-opener rule, the size ioctl, the simulated refusals and the
 * event text. Host writes and signals queue a snapshot and then wake waiting readers, while the
 * opener's own writes wake nobody.
 */
#include "devices/mailbox-device.hpp"

#include "platform/platform-paths.hpp"

#include <linux/ioctl.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <poll.h>
#include <string>

namespace sim
{

namespace
{

// The driver's only request: _IOR(0xA3, 0, struct { __u32 data; }), which
// fills the caller's record with the number of registers.
constexpr unsigned sizeRequest = _IOR(0xA3, 0, std::uint32_t);
// Direction "read" gives 0x80000000, the size of 4 bytes 0x00040000, the type 0xA300 and the
// number 0. The assertion stops a build on an architecture that encodes ioctls differently.
static_assert(sizeRequest == 0x8004A300);

// Register and value are logged in decimal: "mbox-write", 3 and 255 give "mbox-write 3 255".
std::string registerEvent(std::string_view what, std::size_t reg,
                          std::uint8_t value)
{
    return std::string(what) + " " + std::to_string(reg) + " " +
           std::to_string(value);
}

std::string_view refusalName(int error)
{
    switch (error)
    {
    case 0:
        return "off";
    case EACCES:
        return "eacces";
    // Any error other than 0 and EACCES is logged as "eacces"'s counterpart "eio".
    default:
        return "eio";
    }
}

} // namespace

MailboxDevice::MailboxDevice(std::size_t registerCount, bool loadOnOpen,
                             EventLog& eventLog, std::string path) :
    MailboxDevice(std::string(fileName), "mbox-", registerCount, loadOnOpen,
                  eventLog, std::move(path))
{
}

// `eventPrefix` keeps a view and not a copy, so the prefix must outlive the device; both callers
// pass string literals.
MailboxDevice::MailboxDevice(std::string name, std::string_view prefix,
                             std::size_t registerCount, bool loadOnOpen,
                             EventLog& eventLog, std::string path) :
    DeviceFile(std::move(name), std::move(path)),
    events(eventLog), eventPrefix(prefix), state(registerCount),
    loadAtOpen(loadOnOpen)
{
}

std::unique_ptr<MailboxDevice>
MailboxDevice::makeFloorMailbox(std::size_t registerCount, bool loadAtOpen,
                                EventLog& events)
{
    // The constructor is private: make_unique cannot reach it.
    return std::unique_ptr<MailboxDevice>(new MailboxDevice(
        std::string(floorFileName), "floor-mbox-", registerCount, loadAtOpen,
        events, std::string(paths::floorMailboxDevice)));
}

std::string MailboxDevice::event(std::string_view what) const
{
    return std::string(eventPrefix) + std::string(what);
}

// A regular file: a device node on a FUSE mount would be served by the
// kernel's driver for its device number, not by us.
void MailboxDevice::describe(struct stat& attributes) const
{
    attributes.st_mode = S_IFREG | 0600;
}

int MailboxDevice::open(OpenFileId, int)
{
    // Tested before anything changes, so a refused open leaves the first opener's queue as it was.
    // The flags play no part.
    if (opened)
    {
        events.add(event("open-busy"));
        return EBUSY;
    }
    events.add(event("open"));
    opened = true;
    if (loadAtOpen)
    {
        state.loadQueue();
    }
    return 0;
}

void MailboxDevice::release(OpenFileId)
{
    // Lets the next open succeed. The queue is left alone; whether old snapshots survive is
    // decided by `loadAtOpen` at that open.
    opened = false;
    events.add(event("close"));
}

DeviceFile::ReadResult MailboxDevice::ioctl(unsigned command, size_t outSize)
{
    auto count = static_cast<std::uint32_t>(state.size());
    // Checked before the refusal below, so an unknown command gets ENOTTY even while size requests
    // are refused.
    if (command != sizeRequest || outSize != sizeof(count))
    {
        return {ENOTTY, {}};
    }
    if (refusingSizeRequest)
    {
        events.add(event("size-refused"));
        return {EIO, {}};
    }
    std::string record(sizeof(count), '\0');
    // The count goes out in native byte order, as the caller reads it straight into an integer.
    std::memcpy(record.data(), &count, sizeof(count));
    return {0, record};
}

// The offset is ignored: the driver delivers register 0 first, always.
DeviceFile::ReadResult MailboxDevice::read(OpenFileId, size_t size, off_t)
{
    auto result = state.read(size);
    if (result.error != EAGAIN)
    {
        // Logged before the data is moved into the answer, because the event needs its size.
        logRead(result);
    }
    return {result.error, std::move(result.data)};
}

void MailboxDevice::logRead(const MailboxRegisters::ReadResult& result)
{
    switch (result.fault)
    {
    case ReadFault::eio:
    case ReadFault::eof:
        events.add(event("read-") + std::string(readFaultName(result.fault)));
        return;
    // A short read is logged like a normal one and shows only in its byte count, such as
    // "mbox-read 3".
    case ReadFault::shortRead:
    case ReadFault::none:
        events.add(event("read ") + std::to_string(result.data.size()));
        return;
    }
}

// Each byte written raises the host's interrupt; the BMC side is not told.
int MailboxDevice::write(std::string_view data, off_t offset)
{
    auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(data.data()),
                           data.size());
    auto reg = static_cast<std::size_t>(offset);
    int taken = state.write(reg, bytes);
    // Handled apart from a refusal: the range itself was rejected, so one event with offset and
    // length replaces the events per register.
    if (taken == -EINVAL)
    {
        events.add(event("write-invalid ") + std::to_string(offset) + " " +
                   std::to_string(data.size()));
        return taken;
    }
    std::string what = event(taken < 0 ? "write-refused" : "write");
    // A refused write lists its bytes too. Bytes 1 and 2 at offset 4 give "mbox-write 4 1" and
    // "mbox-write 5 2", or the same with "mbox-write-refused".
    for (std::size_t i = 0; i < bytes.size(); ++i)
    {
        events.add(registerEvent(what, reg + i, bytes[i]));
    }
    return taken;
}

unsigned MailboxDevice::pollEvents(OpenFileId) const
{
    // Writing is reported as possible at all times, even while writes are refused, so that the
    // writer goes ahead and meets the error.
    unsigned writable = POLLOUT | POLLWRNORM;
    return state.readable() ? writable | POLLIN | POLLRDNORM : writable;
}

bool MailboxDevice::blockingReadsWait() const
{
    return true;
}

void MailboxDevice::pollerRegistered(OpenFileId)
{
    // With something to read the poller does not wait, so no event is due.
    if (!state.readable())
    {
        events.add(event("poll-wait"));
    }
}

void MailboxDevice::readerWaits()
{
    events.add(event("read-wait"));
}

void MailboxDevice::hostWrite(
    std::span<const MailboxRegisters::HostWrite> writes)
{
    // The whole batch is applied in one call and so makes one snapshot, though each register gets
    // its own event.
    bool dropped = state.hostWrite(writes);
    for (const auto& [reg, value] : writes)
    {
        events.add(registerEvent(event("host-write"), reg, value));
    }
    queued(dropped);
}

void MailboxDevice::signal()
{
    bool dropped = state.signal();
    events.add(event("signal"));
    queued(dropped);
}

void MailboxDevice::queued(bool droppedOldest)
{
    if (droppedOldest)
    {
        events.add(event("snapshot-dropped"));
    }
    // Comes last, so that the state is changed and its events are logged before a reader goes on.
    wakeWaiters();
}

void MailboxDevice::armReadFault(ReadFault fault)
{
    state.armReadFault(fault);
    events.add(event("fault ") + std::string(readFaultName(fault)));
    // Lets a reader that is already waiting run into the fault without a host write.
    wakeWaiters();
}

void MailboxDevice::refuseSizeRequest(bool refuse)
{
    // Nobody is woken, since a size request is answered at once and never waits.
    refusingSizeRequest = refuse;
    events.add(event("fault size-request ") + (refuse ? "on" : "off"));
}

void MailboxDevice::refuseWrites(int error)
{
    // Passing 0 ends the refusal and is logged as "off".
    state.refuseWrites(error);
    events.add(event("fault refuse-writes ") + std::string(refusalName(error)));
}

} // namespace sim
