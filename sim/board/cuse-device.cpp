#include "cuse-device.hpp"

#include "device-requests.hpp"
#include "system-error.hpp"
#include "unique-fd.hpp"

#include <cstdlib>
#include <fcntl.h>
#include <fuse3/cuse_lowlevel.h>
#include <stdexcept>

namespace sim
{

CuseDevice::CuseDevice(EventLoop& eventLoop, const std::string& name,
                       DeviceFile& deviceFile,
                       std::function<void()> onCreated) :
    loop(eventLoop),
    file(deviceFile), created(std::move(onCreated))
{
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
    session.reset(cuse_lowlevel_new(&args, &info, &operations, this));
    fuse_opt_free_args(&args);
    if (!session)
    {
        throw std::runtime_error("cannot create the CUSE session for " + name);
    }
    // libfuse takes an open device given as /dev/fd/N instead of mounting.
    UniqueFd cuse(::open("/dev/cuse", O_RDWR | O_CLOEXEC));
    if (!cuse)
    {
        throwErrno("open /dev/cuse");
    }
    auto deviceFd = "/dev/fd/" + std::to_string(cuse.get());
    if (fuse_session_mount(session.get(), deviceFd.c_str()) != 0)
    {
        throw std::runtime_error("cannot start the CUSE session for " + name);
    }
    // The session owns it now and closes it with itself.
    static_cast<void>(cuse.release());
    loop.watch(fuse_session_fd(session.get()), POLLIN,
               [this](short) { onSessionReadable(); });
}

CuseDevice::~CuseDevice()
{
    // Answered while the session can still carry the answers.
    file.failWaitingReads(EIO);
    loop.unwatch(fuse_session_fd(session.get()));
    std::free(buffer.mem);
}

void CuseDevice::SessionDeleter::operator()(fuse_session* session) const
{
    fuse_session_unmount(session);
    fuse_session_destroy(session);
}

void CuseDevice::onSessionReadable()
{
    int received = fuse_session_receive_buf(session.get(), &buffer);
    if (received == -EINTR || received == -EAGAIN)
    {
        return;
    }
    if (received <= 0)
    {
        // The kernel ended the session: nothing more will arrive.
        loop.unwatch(fuse_session_fd(session.get()));
        return;
    }
    fuse_session_process_buf(session.get(), &buffer);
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
