#pragma once

#include "device-file.hpp"
#include "event-log.hpp"
#include "mailbox-registers.hpp"

#include <cstddef>
#include <span>
#include <string_view>

namespace sim
{

// The LPC mailbox character device, as a file of the FUSE mount bound onto
// /dev/aspeed-mbox. It behaves like the mailbox driver wherever the service
// could tell the difference: one opener at a time (EBUSY), the size ioctl,
// non-blocking reads that deliver a snapshot from register 0 once the host
// has signalled (and clear that status), and positional one-byte writes
// that raise an interrupt towards the host. Deviations the service cannot
// see: it is a regular file, a blocking opener gets EAGAIN too, and the
// kernel still advances the file position (reads ignore it).
//
// Every change and every read or write that is not EAGAIN goes to the
// events log ("mbox-...").
class MailboxDevice : public DeviceFile
{
  public:
    // The name inside the FUSE mount and for --without.
    static constexpr std::string_view fileName = "aspeed-mbox";

    // With `signalAtOpen`, each accepted open finds the device readable, as
    // if the host had just written its initial values; without it the
    // first snapshot waits for the host, as on real hardware.
    MailboxDevice(std::size_t registerCount, bool signalAtOpen,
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
    // The host side: each makes the device readable and wakes pollers.
    void hostWrite(std::span<const MailboxRegisters::HostWrite> writes);
    void signal();
    void armReadFault(ReadFault fault);
    // 0, EIO or EACCES.
    void refuseWrites(int error);
    // The size request fails with EIO while refused.
    void refuseSizeRequest(bool refuse);

  protected:
    void pollerRegistered(OpenFileId openFile) override;

  private:
    void logRead(const MailboxRegisters::ReadResult& result);

    EventLog& events;
    MailboxRegisters state;
    bool signalAtOpen;
    bool opened = false;
    bool refusingSizeRequest = false;
};

} // namespace sim
