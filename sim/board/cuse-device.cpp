/*
 * Serves one DeviceFile as a character device by turning CUSE callbacks into device_requests calls
 * on that file. The libfuse session carries this object's address as its user data, and the static
 * callbacks find their way back to the object through it, so the object has to stay in place while
 * the session exists. The creation callback runs when the kernel has finished initialization.
 */
#include "cuse-device.hpp"

#include "devices/device-requests.hpp"
#include "system-error.hpp"
#include "unique-fd.hpp"

#include <fcntl.h>
#include <fuse3/cuse_lowlevel.h>
#include <string>

namespace sim
{

namespace
{

// "/dev/fd/N" of a new open of /dev/cuse, whose descriptor the session
// mounted on it takes over.
std::string openCuse()
{
    UniqueFd cuse(::open("/dev/cuse", O_RDWR | O_CLOEXEC));
    if (!cuse)
    {
        throwErrno("open /dev/cuse");
    }
    // Releasing keeps the descriptor open after this function returns; closing it here would leave
    // the path naming nothing. Descriptor 7 gives "/dev/fd/7", a form of mount point from which
    // libfuse takes the descriptor directly.
    return "/dev/fd/" + std::to_string(cuse.release());
}

} // namespace

// The session is the last member, so the others are already set when newSession passes out `this`,
// and it is destroyed before them. Its two arguments are evaluated in no fixed order, and neither
// depends on the other.
CuseDevice::CuseDevice(EventLoop& loop, const std::string& name,
                       DeviceFile& deviceFile,
                       std::function<void()> onCreated) :
    file(deviceFile),
    created(std::move(onCreated)), session(loop, newSession(name), openCuse())
{
}

CuseDevice::~CuseDevice()
{
    // Answered while the session can still carry the answers.
    file.failWaitingReads(EIO);
}

fuse_session* CuseDevice::newSession(const std::string& name)
{
    // One table serves all instances; the user data given to cuse_lowlevel_new tells them apart.
    static const cuse_lowlevel_ops operations = []
    {
        cuse_lowlevel_ops ops{};
        ops.init_done = onInitDone;
        ops.open = onOpen;
        ops.release = onRelease;
        ops.ioctl = onIoctl;
        ops.read = onRead;
        ops.write = onWrite;
        ops.poll = onPoll;
        return ops;
    }();
    auto deviceName = "DEVNAME=" + name;
    const char* deviceInfo[] = {deviceName.c_str()};
    cuse_info info{};
    info.dev_info_argc = 1;
    info.dev_info_argv = deviceInfo;
    // Restricted ioctls only: the kernel sizes each argument from its
    // command number, as for the driver's size request.
    info.flags = 0;
    const char* argv[] = {"velkorn-board-host"};
    fuse_args args = FUSE_ARGS_INIT(1, const_cast<char**>(argv));
    auto* created = cuse_lowlevel_new(&args, &info, &operations, this);
    // Option parsing may replace the argument array with an allocated copy, which this frees; the
    // local array is left alone.
    fuse_opt_free_args(&args);
    return created;
}

CuseDevice& CuseDevice::self(fuse_req_t request)
{
    return *static_cast<CuseDevice*>(fuse_req_userdata(request));
}

// The kernel has processed the init reply, and with it created the node.
void CuseDevice::onInitDone(void* userdata)
{
    auto& device = *static_cast<CuseDevice*>(userdata);
    if (device.created)
    {
        device.created();
    }
}

void CuseDevice::onOpen(fuse_req_t request, fuse_file_info* info)
{
    auto& device = self(request);
    // Only opening needs nextOpenFile. Release, read and poll pass on `info` instead, while write
    // and ioctl pass neither, so those two act on the file without saying which open they came
    // through.
    device_requests::open(request, device.file, info, device.nextOpenFile);
}

void CuseDevice::onRelease(fuse_req_t request, fuse_file_info* info)
{
    device_requests::release(request, self(request).file, info);
}

void CuseDevice::onIoctl(fuse_req_t request, int command, void*,
                         fuse_file_info*, unsigned, const void*, size_t,
                         size_t outputSize)
{
    // The argument pointer and the input bytes are dropped: an ioctl can return up to outputSize
    // bytes but receives no data from its caller.
    device_requests::ioctl(request, self(request).file, command, outputSize);
}

void CuseDevice::onRead(fuse_req_t request, size_t size, off_t offset,
                        fuse_file_info* info)
{
    device_requests::read(request, self(request).file, size, offset, info);
}

void CuseDevice::onWrite(fuse_req_t request, const char* data, size_t size,
                         off_t offset, fuse_file_info*)
{
    device_requests::write(request, self(request).file, data, size, offset);
}

void CuseDevice::onPoll(fuse_req_t request, fuse_file_info* info,
                        fuse_pollhandle* handle)
{
    device_requests::poll(request, self(request).file, info, handle);
}

} // namespace sim
