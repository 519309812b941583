#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <memory>
#include <string>
#include <string_view>

struct fuse_pollhandle;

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

    // Fills type, mode and size; the server fills the rest.
    virtual void describe(struct stat& attributes) const = 0;

    // Returns 0, or the errno that refuses the open.
    virtual int open();
    // The last descriptor of an accepted open has been closed.
    virtual void release();

    struct ReadResult
    {
        int error = 0; // errno, 0 on success
        std::string data;
    };
    // A restricted ioctl: the kernel copies `outSize` bytes of the caller's
    // argument back to it; `data` must not be longer. ENOTTY by default.
    virtual ReadResult ioctl(unsigned command, size_t outSize);
    virtual ReadResult read(size_t size, off_t offset) = 0;
    // Returns the number of bytes taken or a negative errno.
    virtual int write(std::string_view data, off_t offset) = 0;
    virtual unsigned pollEvents() const = 0;

    // The kernel hands a new handle with each poll that wants a wake-up;
    // only the newest one is live.
    void keepPollHandle(fuse_pollhandle* handle);

  protected:
    // A poller has just handed its handle: it waits for a wake-up unless
    // the events it is about to be told include what it asked for.
    virtual void pollerRegistered();
    // Wakes whoever polls this file, so it polls again.
    void notifyPollers();
    // Drops the handle of a file that has been closed.
    void forgetPollHandle();

  private:
    struct PollHandleDeleter
    {
        void operator()(fuse_pollhandle* handle) const;
    };

    std::string fileName;
    std::string boundPath;
    std::unique_ptr<fuse_pollhandle, PollHandleDeleter> pollHandle;
};

} // namespace sim
