// The C library calls through which libgpiod 1.6.3 reaches GPIO chips
// (objdump -T libgpiod.so.2): scandir, open, lstat, stat (GLIBC_2.33
// symbols), access, ioctl and close; read needs nothing, as the dev
// attribute is a memfd with its text. open64 and the openat pair are here
// for other callers. Everything that is not a virtual path or placeholder
// fd goes straight to the C library.

#include "real-calls.hpp"
#include "virtual-chips.hpp"
#include "virtual-paths.hpp"

#include <linux/gpio.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

#include <cstdarg>
#include <fcntl.h>
#include <unistd.h>

using sim::gpio::VirtualChips;
namespace real = sim::gpio::real;

static_assert(sizeof(off_t) == 8,
              "open64 and openat64 forward to open and openat");

namespace
{

bool takesMode(int flags)
{
    return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE;
}

int openPath(int dirFd, const char* path, int flags, mode_t mode)
{
    if (auto* chips = VirtualChips::instance())
    {
        if (auto fd = chips->open(path, flags))
        {
            return *fd;
        }
    }
    return dirFd == AT_FDCWD ? real::open(path, flags, mode)
                             : real::openat(dirFd, path, flags, mode);
}

} // namespace

extern "C" [[gnu::visibility("default")]] int open(const char* path, int flags,
                                                   ...)
{
    mode_t mode = 0;
    if (takesMode(flags))
    {
        va_list arguments;
        va_start(arguments, flags);
        mode = va_arg(arguments, mode_t);
        va_end(arguments);
    }
    return openPath(AT_FDCWD, path, flags, mode);
}

extern "C" [[gnu::visibility("default")]] int
openat(int dirFd, const char* path, int flags, ...)
{
    mode_t mode = 0;
    if (takesMode(flags))
    {
        va_list arguments;
        va_start(arguments, flags);
        mode = va_arg(arguments, mode_t);
        va_end(arguments);
    }
    return openPath(dirFd, path, flags, mode);
}

// The same functions on a 64-bit system, as in the C library.
extern "C" [[gnu::visibility("default"), gnu::alias("open")]] int
open64(const char* path, int flags, ...);
extern "C" [[gnu::visibility("default"), gnu::alias("openat")]] int
openat64(int dirFd, const char* path, int flags, ...);

extern "C" [[gnu::visibility("default")]] int stat(const char* path,
                                                   struct stat* buffer) noexcept
{
    if (auto* chips = VirtualChips::instance())
    {
        if (auto result = chips->stat(path, buffer))
        {
            return *result;
        }
    }
    return real::stat(path, buffer);
}

// No virtual path is a symbolic link, so lstat is stat.
extern "C" [[gnu::visibility("default")]] int
lstat(const char* path, struct stat* buffer) noexcept
{
    if (auto* chips = VirtualChips::instance())
    {
        if (auto result = chips->stat(path, buffer))
        {
            return *result;
        }
    }
    return real::lstat(path, buffer);
}

extern "C" [[gnu::visibility("default")]] int access(const char* path,
                                                     int mode) noexcept
{
    if (auto* chips = VirtualChips::instance())
    {
        if (auto result = chips->access(path, mode))
        {
            return *result;
        }
    }
    return real::access(path, mode);
}

extern "C" [[gnu::visibility("default")]] int
scandir(const char* directory, dirent*** list, real::DirentFilter filter,
        real::DirentCompare compare)
{
    int count = real::scandir(directory, list, filter, compare);
    auto* chips = VirtualChips::instance();
    if (count < 0 || !chips || !sim::gpio::isDevDirectory(directory))
    {
        return count;
    }
    return chips->addChipNodes(list, count, filter, compare);
}

extern "C" [[gnu::visibility("default")]] int
ioctl(int fd, unsigned long request, ...) noexcept
{
    va_list arguments;
    va_start(arguments, request);
    void* argument = va_arg(arguments, void*);
    va_end(arguments);
    // Cheap first: only GPIO requests can be for a placeholder.
    if (_IOC_TYPE(request) == _IOC_TYPE(GPIO_GET_CHIPINFO_IOCTL))
    {
        if (auto* chips = VirtualChips::instance())
        {
            if (auto result = chips->ioctl(fd, request, argument))
            {
                return *result;
            }
        }
    }
    return real::ioctl(fd, request, argument);
}

extern "C" [[gnu::visibility("default")]] int close(int fd)
{
    if (auto* chips = VirtualChips::instance())
    {
        chips->closing(fd);
    }
    return real::close(fd);
}
