/*
 * Translates FUSE requests into calls on a DeviceFile and sends the replies. open() stores an id
 * in the file info, and the kernel hands it back with later requests, so that read, poll and
 * release concern the right open file. The handlers run inside answerGuarded(), and each request
 * gets its reply before they return, except a read that the device keeps waiting.
 */
#include "devices/device-requests.hpp"

#include <cerrno>
#include <fcntl.h>
#include <iostream>
#include <stdexcept>

namespace sim::device_requests
{

namespace
{

// An exception becomes EIO, so the calling process gets an error instead of waiting for a reply,
// and nothing is thrown into libfuse's C code. A handler must finish whatever may throw before it
// replies, or the request would be answered twice.
template <typename Handler>
void answerGuarded(fuse_req_t request, Handler handler)
{
    try
    {
        handler();
    }
    catch (const std::exception& e)
    {
        std::cerr << "device request failed: " << e.what() << '\n';
        fuse_reply_err(request, EIO);
    }
}

} // namespace

void open(fuse_req_t request, DeviceFile& file, fuse_file_info* info,
          DeviceFile::OpenFileId& nextOpenFile)
{
    answerGuarded(request,
                  [&]
                  {
                      // The id is used up even when the open is refused: if 5 is refused, the next
                      // open gets 6.
                      auto openFile = nextOpenFile++;
                      if (int refused = file.open(openFile, info->flags);
                          refused != 0)
                      {
                          fuse_reply_err(request, refused);
                          return;
                      }
                      // Every read and write must reach the device; seeking
                      // stays allowed because the service positions its
                      // reads and writes.
                      info->direct_io = 1;
                      info->nonseekable = 0;
                      info->fh = openFile;
                      fuse_reply_open(request, info);
                  });
}

void release(fuse_req_t request, DeviceFile& file, fuse_file_info* info)
{
    answerGuarded(request,
                  [&]
                  {
                      // The poll handle goes first, so a wakeWaiters() during the device's
                      // release() no longer notifies the file being closed.
                      file.forgetPollHandle(info->fh);
                      file.release(info->fh);
                      // Error 0 is how libfuse reports success without data.
                      fuse_reply_err(request, 0);
                  });
}

void ioctl(fuse_req_t request, DeviceFile& file, int command, size_t outputSize)
{
    answerGuarded(request,
                  [&]
                  {
                      auto result = file.ioctl(static_cast<unsigned>(command),
                                               outputSize);
                      if (result.error != 0)
                      {
                          fuse_reply_err(request, result.error);
                          return;
                      }
                      // The 0 is what ioctl(2) returns to the caller, beside the copied data.
                      fuse_reply_ioctl(request, 0, result.data.data(),
                                       result.data.size());
                  });
}

void read(fuse_req_t request, DeviceFile& file, size_t size, off_t offset,
          fuse_file_info* info)
{
    // The kernel passes the file's flags with each read, so a reader that
    // changes O_NONBLOCK with fcntl is seen as it is now.
    bool nonBlocking = (info->flags & O_NONBLOCK) != 0;
    // The request may still be open when this returns; the device then answers it from
    // wakeWaiters() or failWaitingReads().
    answerGuarded(
        request,
        [&] { file.serveRead(request, info->fh, size, offset, nonBlocking); });
}

void write(fuse_req_t request, DeviceFile& file, const char* data, size_t size,
           off_t offset)
{
    answerGuarded(request,
                  [&]
                  {
                      int taken = file.write({data, size}, offset);
                      // A negative result is an errno with its sign turned, so -EIO is sent as
                      // EIO. Anything else is the count of bytes taken, and one below `size`
                      // reaches the caller as a short write.
                      if (taken < 0)
                      {
                          fuse_reply_err(request, -taken);
                          return;
                      }
                      fuse_reply_write(request, static_cast<size_t>(taken));
                  });
}

void poll(fuse_req_t request, DeviceFile& file, fuse_file_info* info,
          fuse_pollhandle* handle)
{
    answerGuarded(request,
                  [&]
                  {
                      // The handle is null when the kernel asks only for the present state. A
                      // handle is stored before the events are read, so a change made in
                      // pollerRegistered() already shows in this reply.
                      if (handle)
                      {
                          file.keepPollHandle(info->fh, handle);
                      }
                      fuse_reply_poll(request, file.pollEvents(info->fh));
                  });
}

} // namespace sim::device_requests
