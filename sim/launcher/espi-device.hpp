#pragma once

#include "device-file.hpp"
#include "event-log.hpp"

#include <string>
#include <string_view>

namespace sim
{

// The eSPI platform-reset device, as a file of the FUSE mount bound onto
// /dev/espi-pltrstn. It reads like the FIFO end of a byte stream that the
// platform writes: queued bytes in order (at most what is asked), nothing
// yet (EAGAIN, or a blocking reader waits) until more come, and end of file
// once the platform's end is closed and the queue is drained. Any number of
// openers share the one queue. Unlike the old FIFO, and invisible to the
// service: a regular file, and an open never waits for a writer.
//
// Events: "espi BYTE" per byte queued, "espi-closed", "espi-reopened",
// "espi-fault eio", "espi-read-eio", and "espi-read-wait" or
// "espi-poll-wait" when a reader starts waiting for bytes.
class EspiDevice : public DeviceFile
{
  public:
    // The name inside the FUSE mount and for --without.
    static constexpr std::string_view fileName = "espi-pltrstn";

    explicit EspiDevice(EventLog& events);

    void describe(struct stat& attributes) const override;
    ReadResult read(OpenFileId openFile, size_t size, off_t offset) override;
    int write(std::string_view data, off_t offset) override;
    unsigned pollEvents(OpenFileId openFile) const override;

    // Queues the bytes and logs each as "espi BYTE". Throws when the
    // platform's end is closed.
    void send(std::string_view bytes);
    // Closes the platform's end: readers get the bytes still queued, then
    // EOF. Throws if it is closed already.
    void close();
    // Opens the platform's end again, with an empty queue, if close()
    // closed it; a new service run starts with a working device.
    void reopenIfClosed();
    bool isOpen() const
    {
        return !closed;
    }
    // The next read fails with EIO, whatever is queued; wakes a waiting
    // reader so that it happens at once.
    void armReadError();

  protected:
    bool blockingReadsWait() const override;
    void pollerRegistered(OpenFileId openFile) override;
    void readerWaits() override;

  private:
    EventLog& events;
    std::string queue;
    bool closed = false;
    bool readErrorArmed = false;
};

} // namespace sim
