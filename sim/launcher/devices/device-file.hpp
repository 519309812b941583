#pragma once

#include "devices/waiting-reads.hpp"

#include <sys/stat.h>
#include <sys/types.h>

#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace sim
{

// One simulated kernel interface, served as a file of the launcher's FUSE
// mount and bound onto its production path. Subclasses decide what reads,
// writes and polls see.
class DeviceFile
{
  public:
    DeviceFile(std::string name, std::string productionPath);
    virtual ~DeviceFile() = default;
    DeviceFile(const DeviceFile&) = delete;
    DeviceFile& operator=(const DeviceFile&) = delete;

    // Unique name inside the FUSE mount.
    const std::string& name() const
    {
        return fileName;
    }
    const std::string& productionPath() const
    {
        return boundPath;
    }

    // Fills type, mode and size; the server fills the rest, and from then
    // on keeps the mode, owner and group (chmod and chown change them).
    virtual void describe(struct stat& attributes) const = 0;

    // Each accepted open, an open file description, has its own id from
    // the server.
    using OpenFileId = WaitingReads::OpenFileId;

    // Returns 0, or the errno that refuses an open with `flags` (open(2)'s);
    // an accepted open is `openFile` from then on.
    virtual int open(OpenFileId openFile, int flags);
    // The last descriptor of an accepted open has been closed.
    virtual void release(OpenFileId openFile);

    struct ReadResult
    {
        int error = 0; // errno, 0 on success
        std::string data;
    };
    // A restricted ioctl: the kernel copies `outSize` bytes of the caller's
    // argument back to it; `data` must not be longer. ENOTTY by default.
    virtual ReadResult ioctl(unsigned command, size_t outSize);
    virtual ReadResult read(OpenFileId openFile, size_t size, off_t offset) = 0;
    // Returns the number of bytes taken or a negative errno.
    virtual int write(std::string_view data, off_t offset) = 0;
    virtual unsigned pollEvents(OpenFileId openFile) const = 0;

    // Answers a read request of `openFile` with what read() gives. With
    // blockingReadsWait(), a blocking reader that would get EAGAIN waits
    // instead, until wakeWaiters() finds something else for it.
    void serveRead(fuse_req_t request, OpenFileId openFile, size_t size,
                   off_t offset, bool nonBlocking);
    // Answers every waiting read with `error` (the mount is going away).
    void failWaitingReads(int error);

    // The kernel hands a new handle with each poll of an open file that
    // wants a wake-up; only the newest one of each open file is live.
    void keepPollHandle(OpenFileId openFile, fuse_pollhandle* handle);
    void forgetPollHandle(OpenFileId openFile);

  protected:
    // Whether a blocking reader waits rather than getting EAGAIN.
    virtual bool blockingReadsWait() const;
    // A poller of `openFile` has just handed its handle: it waits for a
    // wake-up unless the events it is about to be told include what it
    // asked for.
    virtual void pollerRegistered(OpenFileId openFile);
    // A blocking read has found nothing and waits.
    virtual void readerWaits();
    // Wakes whoever waits on this file: pollers poll again, waiting reads
    // are tried again.
    void wakeWaiters();

  private:
    struct PollHandleDeleter
    {
        void operator()(fuse_pollhandle* handle) const;
    };

    // Replies with the result unless it is EAGAIN; true if it replied.
    bool answerUnlessEmpty(fuse_req_t request, OpenFileId openFile, size_t size,
                           off_t offset);

    std::string fileName;
    std::string boundPath;
    std::map<OpenFileId, std::unique_ptr<fuse_pollhandle, PollHandleDeleter>>
        pollHandles;
    WaitingReads waitingReads;
};

} // namespace sim
