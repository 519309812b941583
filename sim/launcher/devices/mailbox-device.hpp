#pragma once

#include "devices/device-file.hpp"
#include "devices/mailbox-registers.hpp"
#include "platform/event-log.hpp"
#include "platform/platform-paths.hpp"

#include <cstddef>
#include <memory>
#include <span>
#include <string_view>

namespace sim
{

// The LPC mailbox character device, as a file of the FUSE mount bound onto
// /dev/aspeed-mbox. It behaves like the mailbox driver wherever the service
// could tell the difference: one opener at a time (EBUSY), the size ioctl,
// an open that loads the snapshot queue with the current values, a queue of
// at most four snapshots that each host interrupt adds to (dropping the
// oldest), reads that take one snapshot from register 0 on (EAGAIN when
// empty and non-blocking; a blocking reader waits), and positional writes
// that raise an interrupt towards the host only. Deviations the service
// cannot see: it is a regular file, and the kernel still advances the file
// position (reads ignore it).
//
// Every change and every read or write that is not EAGAIN goes to the
// events log ("mbox-...").
//
// A platform may have a second one for the benchmark's floor server, which
// writes a mailbox as the service does, and cannot share the service's
// (one opener). Its events begin "floor-mbox-", so that nothing that
// follows the service's mailbox by its events takes them for its own.
class MailboxDevice : public DeviceFile
{
  public:
    // The name inside the FUSE mount and for --without.
    static constexpr std::string_view fileName = "aspeed-mbox";
    // The floor's, in the same FUSE mount.
    static constexpr std::string_view floorFileName = "aspeed-mbox-floor";

    // With `loadAtOpen`, as the driver does, each accepted open replaces
    // the queue with one snapshot of the current values, so that the first
    // read finds them at once. Without it an open leaves the queue as the
    // host's interrupts made it, and the first snapshot may wait for the
    // host.
    // Bound onto `path`: /dev/aspeed-mbox unless the board has it elsewhere.
    MailboxDevice(std::size_t registerCount, bool loadAtOpen, EventLog& events,
                  std::string path = std::string(paths::mailboxDevice));
    // The floor's, bound onto /dev/aspeed-mbox-floor.
    static std::unique_ptr<MailboxDevice>
    makeFloorMailbox(std::size_t registerCount, bool loadAtOpen,
                     EventLog& events);

    void describe(struct stat& attributes) const override;
    int open(OpenFileId openFile, int flags) override;
    void release(OpenFileId openFile) override;
    ReadResult ioctl(unsigned command, size_t outSize) override;
    ReadResult read(OpenFileId openFile, size_t size, off_t offset) override;
    int write(std::string_view data, off_t offset) override;
    unsigned pollEvents(OpenFileId openFile) const override;

    const MailboxRegisters& registers() const
    {
        return state;
    }
    // The host side: each queues a snapshot and wakes waiting readers.
    void hostWrite(std::span<const MailboxRegisters::HostWrite> writes);
    void signal();
    void armReadFault(ReadFault fault);
    // 0, EIO or EACCES.
    void refuseWrites(int error);
    // The size request fails with EIO while refused.
    void refuseSizeRequest(bool refuse);

  protected:
    bool blockingReadsWait() const override;
    void pollerRegistered(OpenFileId openFile) override;
    void readerWaits() override;

  private:
    MailboxDevice(std::string name, std::string_view eventPrefix,
                  std::size_t registerCount, bool loadAtOpen, EventLog& events,
                  std::string path);

    // "mbox-WHAT", or "floor-mbox-WHAT" for the floor's.
    std::string event(std::string_view what) const;
    void logRead(const MailboxRegisters::ReadResult& result);
    // Logs a snapshot dropped to queue a new one, then wakes the readers.
    void queued(bool droppedOldest);

    EventLog& events;
    std::string_view eventPrefix;
    MailboxRegisters state;
    bool loadAtOpen;
    bool opened = false;
    bool refusingSizeRequest = false;
};

} // namespace sim
