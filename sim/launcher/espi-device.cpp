#include "espi-device.hpp"

#include "escape.hpp"
#include "platform-paths.hpp"
#include "system-error.hpp"

#include <sys/stat.h>

#include <fcntl.h>
#include <stdexcept>

namespace sim
{

EspiDevice::EspiDevice(EventLog& eventLog) : events(eventLog)
{
    const std::string path(paths::espiDevice);
    if (::mkfifo(path.c_str(), 0600) < 0)
    {
        throwErrno("mkfifo " + path);
    }
    open();
}

void EspiDevice::open()
{
    // Close-on-exec: an inherited copy would be a second writer, and the
    // service would never see EOF. Non-blocking: the loop must not stall
    // on a full FIFO.
    const std::string path(paths::espiDevice);
    platformEnd.reset(::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK));
    if (!platformEnd)
    {
        throwErrno("open " + path);
    }
}

void EspiDevice::send(std::string_view bytes)
{
    if (!platformEnd)
    {
        throw std::runtime_error("the eSPI device is closed; 'service start' "
                                 "opens it again");
    }
    for (char byte : bytes)
    {
        if (::write(platformEnd.get(), &byte, 1) != 1)
        {
            throwErrno(errno == EAGAIN ? "the eSPI FIFO is full (nobody reads)"
                                       : "write to the eSPI device");
        }
        events.add("espi " + escape({&byte, 1}));
    }
}

void EspiDevice::close()
{
    if (!platformEnd)
    {
        throw std::runtime_error("the eSPI device is closed already");
    }
    platformEnd.reset();
    events.add("espi-closed");
}

void EspiDevice::reopenIfClosed()
{
    if (!platformEnd)
    {
        open();
        events.add("espi-reopened");
    }
}

} // namespace sim
