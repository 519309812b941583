#pragma once

#include "devices/device-file.hpp"
#include "platform/event-log.hpp"
#include "platform/platform-paths.hpp"

#include <map>
#include <string>
#include <string_view>

namespace sim
{

// The eSPI platform-reset device, as a file of the FUSE mount bound onto
// /dev/espi-pltrstn (on the emulated board, a CUSE device). Like the
// driver, it samples the host's PLTRST_N wire as one byte: '1' while the
// wire is high (the host out of reset), '0' while the host holds it low,
// 'U' until the host has driven it. Each open starts with the current
// sample pending, so that its first read returns it at once; after that a
// reader gets what the wire is driven to, in order, and EAGAIN (or a
// blocking reader waits) until it changes. Unlike the driver, which keeps
// one sample per open, every level driven is kept as a report of its own:
// two '1's in a row are two reads. End of file once the platform's end is
// closed and the open's reports are read. Read-only opens only.
//
// Events: "espi BYTE" per level driven, "espi-open SAMPLE" (or "espi-open"
// with the sample held back), "espi-open-refused" (an open for writing),
// "espi-closed", "espi-reopened", "espi-fault eio", "espi-read-eio", and
// "espi-read-wait" or "espi-poll-wait" when a reader starts waiting.
class EspiDevice : public DeviceFile
{
  public:
    // The name inside the FUSE mount and for --without.
    static constexpr std::string_view fileName = "espi-pltrstn";

    // With `sampleAtOpen` off, an open starts with nothing pending: the
    // first read waits for the host to drive the wire.
    // Bound onto `path`: /dev/espi-pltrstn unless the board has it elsewhere.
    explicit EspiDevice(EventLog& events, bool sampleAtOpen = true,
                        std::string path = std::string(paths::espiDevice));

    void describe(struct stat& attributes) const override;
    int open(OpenFileId openFile, int flags) override;
    void release(OpenFileId openFile) override;
    ReadResult read(OpenFileId openFile, size_t size, off_t offset) override;
    int write(std::string_view data, off_t offset) override;
    unsigned pollEvents(OpenFileId openFile) const override;

    // The host drives the wire to each byte in turn (the tool's 'espi
    // send'); every open gets each as a report. Throws when the platform's
    // end is closed.
    void send(std::string_view levels);
    // The host drives the wire to `level` (the host model): as send(), but
    // with the platform's end closed only the level changes, for the next
    // open to find.
    void drive(char level);
    // Closes the platform's end: readers get the reports they have still
    // pending, then EOF. Throws if it is closed already.
    void close();
    // Opens the platform's end again if close() closed it, keeping the
    // level; a new service run starts with a working device.
    void reopenIfClosed();
    bool isOpen() const
    {
        return !closed;
    }
    // The next read fails with EIO, whatever is pending; wakes a waiting
    // reader so that it happens at once.
    void armReadError();

  protected:
    bool blockingReadsWait() const override;
    void pollerRegistered(OpenFileId openFile) override;
    void readerWaits() override;

  private:
    bool hasPending(OpenFileId openFile) const;

    EventLog& events;
    bool sampleAtOpen;
    // The level last driven.
    char wire;
    // The reports each open has still to read, oldest first.
    std::map<OpenFileId, std::string> pending;
    bool closed = false;
    bool readErrorArmed = false;
};

} // namespace sim
