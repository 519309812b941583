#pragma once

#include "devices/device-file.hpp"
#include "devices/fuse-api.hpp"

#include <cstddef>

// Answers the requests a session receives for one open device file, the
// same for a file of a FUSE mount and for a CUSE character device. Every
// answer is given exactly once; a handler that throws answers EIO, since
// exceptions must not unwind through libfuse's C frames.
namespace sim::device_requests
{

// An open takes `nextOpenFile` as its id and advances it; a refused open
// leaves its id unused.
void open(fuse_req_t request, DeviceFile& file, fuse_file_info* info,
          DeviceFile::OpenFileId& nextOpenFile);
void release(fuse_req_t request, DeviceFile& file, fuse_file_info* info);
// Only restricted ioctls arrive: the kernel sizes the caller's argument
// from the command number and copies `outputSize` bytes of the answer back.
void ioctl(fuse_req_t request, DeviceFile& file, int command,
           size_t outputSize);
void read(fuse_req_t request, DeviceFile& file, size_t size, off_t offset,
          fuse_file_info* info);
void write(fuse_req_t request, DeviceFile& file, const char* data, size_t size,
           off_t offset);
void poll(fuse_req_t request, DeviceFile& file, fuse_file_info* info,
          fuse_pollhandle* handle);

} // namespace sim::device_requests
