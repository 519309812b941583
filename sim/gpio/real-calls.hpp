#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <dirent.h>

// The C library's versions of the functions the preload interposes, found
// with dlsym(RTLD_NEXT). The preload's own I/O goes through these so that it
// never runs into its own interposers; outside the preload they are simply
// the C library's.
namespace sim::gpio::real
{

using DirentFilter = int (*)(const dirent*);
using DirentCompare = int (*)(const dirent**, const dirent**);

int open(const char* path, int flags, mode_t mode);
int openat(int dirFd, const char* path, int flags, mode_t mode);
int close(int fd);
int stat(const char* path, struct stat* buffer);
int lstat(const char* path, struct stat* buffer);
int access(const char* path, int mode);
int ioctl(int fd, unsigned long request, void* argument);
int scandir(const char* directory, dirent*** list, DirentFilter filter,
            DirentCompare compare);

} // namespace sim::gpio::real
