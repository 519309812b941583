/*
 * Passes calls on to the next definition of the same function in the dynamic linker's search
 * order, which from a preload library means past the library itself. Each wrapper looks its symbol
 * up on its first call, keeps the pointer in a local static and forwards the arguments unchanged,
 * so the result and errno are those of the function found.
 */
#include "real-calls.hpp"

#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>

namespace sim::gpio::real
{

namespace
{

// Resolved once; a C library without the symbol is not one we can run on.
template <typename Function> Function* next(const char* name)
{
    void* symbol = ::dlsym(RTLD_NEXT, name);
    if (!symbol)
    {
        std::fprintf(stderr, "velkorn-sim gpio: no %s in the C library\n",
                     name);
        // Returning null would just move the crash to the first call through the pointer.
        std::abort();
    }
    return reinterpret_cast<Function*>(symbol);
}

} // namespace

int open(const char* path, int flags, mode_t mode)
{
    // The pointer type is variadic like the C function itself; calling it through a fixed
    // three-argument type would be undefined behaviour.
    static auto* function = next<int(const char*, int, ...)>("open");
    return function(path, flags, mode);
}

int openat(int dirFd, const char* path, int flags, mode_t mode)
{
    static auto* function = next<int(int, const char*, int, ...)>("openat");
    return function(dirFd, path, flags, mode);
}

int close(int fd)
{
    static auto* function = next<int(int)>("close");
    return function(fd);
}

int stat(const char* path, struct stat* buffer)
{
    static auto* function = next<int(const char*, struct stat*)>("stat");
    return function(path, buffer);
}

int lstat(const char* path, struct stat* buffer)
{
    static auto* function = next<int(const char*, struct stat*)>("lstat");
    return function(path, buffer);
}

int access(const char* path, int mode)
{
    static auto* function = next<int(const char*, int)>("access");
    return function(path, mode);
}

int ioctl(int fd, unsigned long request, void* argument)
{
    static auto* function = next<int(int, unsigned long, ...)>("ioctl");
    return function(fd, request, argument);
}

int scandir(const char* directory, dirent*** list, DirentFilter filter,
            DirentCompare compare)
{
    static auto* function =
        next<int(const char*, dirent***, DirentFilter, DirentCompare)>(
            "scandir");
    return function(directory, list, filter, compare);
}

} // namespace sim::gpio::real
