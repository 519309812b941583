#pragma once

#include "devices/device-file.hpp"
#include "devices/fuse-api.hpp"
#include "devices/fuse-session.hpp"
#include "event-loop.hpp"

#include <functional>
#include <string>

namespace sim
{

// One device file served as a real character device, /dev/NAME, through
// the kernel's CUSE, from the loop (no libfuse threads). Unlike a file of a
// FUSE mount it is subject to the device cgroup, as the real driver's node
// is. CUSE hands every read and write to us at offset 0: a device that
// positions its transfers cannot tell them apart here.
class CuseDevice
{
  public:
    // Opens /dev/cuse and asks for /dev/`name` with a dynamic number;
    // `onCreated` runs once the kernel has made the node. Throws.
    CuseDevice(EventLoop& loop, const std::string& name, DeviceFile& file,
               std::function<void()> onCreated);
    ~CuseDevice();
    CuseDevice(const CuseDevice&) = delete;
    CuseDevice& operator=(const CuseDevice&) = delete;

  private:
    static CuseDevice& self(fuse_req_t request);
    static void onInitDone(void* userdata);
    static void onOpen(fuse_req_t request, fuse_file_info* info);
    static void onRelease(fuse_req_t request, fuse_file_info* info);
    static void onIoctl(fuse_req_t request, int command, void* argument,
                        fuse_file_info* info, unsigned flags, const void* input,
                        size_t inputSize, size_t outputSize);
    static void onRead(fuse_req_t request, size_t size, off_t offset,
                       fuse_file_info* info);
    static void onWrite(fuse_req_t request, const char* data, size_t size,
                        off_t offset, fuse_file_info* info);
    static void onPoll(fuse_req_t request, fuse_file_info* info,
                       fuse_pollhandle* handle);

    fuse_session* newSession(const std::string& name);

    DeviceFile& file;
    std::function<void()> created;
    DeviceFile::OpenFileId nextOpenFile = 0;
    FuseSession session;
};

} // namespace sim
