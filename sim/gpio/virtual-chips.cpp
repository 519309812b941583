/*
 * Answers file calls on the virtual chip paths and on the fds handed out for them. open creates a
 * placeholder fd for a chip node and enters it in the table; ioctl and closing find the fd there
 * and pass requests and releases to the device. Those three share the table under the mutex and
 * drop stale entries before using it, while stat, access and addChipNodes work from the fixed chip
 * layout without a lock. Exceptions caught here become an errno, or a message on stderr in
 * closing.
 */
#include "virtual-chips.hpp"

#include "real-fd.hpp"
#include "state-dir.hpp"
#include "virtual-paths.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <system_error>
#include <unistd.h>

namespace sim::gpio
{

namespace
{

// Sets errno from a failure of ours; -1 as the C library returns it.
int failWith(int error)
{
    errno = error;
    return -1;
}

// The handlers catch std::exception, so the dynamic type decides: a system_error keeps its own
// code, a failed allocation gives ENOMEM and the rest EIO.
int errorOf(const std::exception& e)
{
    if (const auto* system = dynamic_cast<const std::system_error*>(&e))
    {
        return system->code().value();
    }
    return dynamic_cast<const std::bad_alloc*>(&e) ? ENOMEM : EIO;
}

void report(const std::exception& e)
{
    std::fprintf(stderr, "velkorn-sim gpio: %s\n", e.what());
}

bool contains(dirent** list, int count, std::string_view name)
{
    return std::any_of(list, list + count,
                       [&](const dirent* entry)
                       { return name == entry->d_name; });
}

} // namespace

// The choice is made once, at the first call: changing the variable later has no effect. Unset and
// empty both give null.
VirtualChips* VirtualChips::instance()
{
    // Never destroyed: other libraries' destructors still close fds at exit.
    static VirtualChips* const chips = []() -> VirtualChips*
    {
        const char* stateDir = std::getenv(state_dir::variable);
        return stateDir && *stateDir ? new VirtualChips(stateDir) : nullptr;
    }();
    return chips;
}

// `device` is built from the other members, so the class must declare it after them; members are
// constructed in declaration order, whatever the order here.
VirtualChips::VirtualChips(const std::string& stateDir) :
    state(stateDir), log(stateDir), device(placeholders, state, log)
{
}

std::optional<int> VirtualChips::open(const char* path, int flags)
{
    auto virtualFile = virtualPath(path);
    if (!virtualFile)
    {
        return std::nullopt;
    }
    if (virtualFile->kind == VirtualPath::Kind::devAttribute)
    {
        // The attribute gets no table entry, so this path needs no lock.
        return openDevAttribute(virtualFile->chip, flags);
    }
    try
    {
        std::lock_guard lock(mutex);
        // The kernel reuses fd numbers, so entries of vanished fds go before create can receive
        // the same number again.
        releaseStale();
        return placeholders.create(
            std::string(chips[virtualFile->chip].name).c_str(),
            flags & O_CLOEXEC, ChipFd{virtualFile->chip});
    }
    catch (const std::exception& e)
    {
        return failWith(errorOf(e));
    }
}

// A memfd with the attribute's text: reads need no interposing.
int VirtualChips::openDevAttribute(size_t chip, int flags) const
{
    RealFd fd(
        ::memfd_create("gpiochip-dev", flags & O_CLOEXEC ? MFD_CLOEXEC : 0));
    if (!fd)
    {
        return -1;
    }
    auto text = deviceNumberText(chip);
    // Writing leaves the offset at the end; without the seek back to 0 the caller's first read
    // would find nothing.
    if (::write(fd.get(), text.data(), text.size()) !=
            static_cast<ssize_t>(text.size()) ||
        ::lseek(fd.get(), 0, SEEK_SET) != 0)
    {
        return failWith(EIO);
    }
    // Without release the destructor would close the fd being returned.
    return fd.release();
}

std::optional<int> VirtualChips::stat(const char* path,
                                      struct stat* buffer) const
{
    auto virtualFile = virtualPath(path);
    if (!virtualFile)
    {
        return std::nullopt;
    }
    *buffer = statOf(*virtualFile);
    return 0;
}

std::optional<int> VirtualChips::access(const char* path, int mode) const
{
    if (!virtualPath(path))
    {
        return std::nullopt;
    }
    // Existence, read and write checks succeed; a mode that includes X_OK, even R_OK | X_OK, fails
    // with EACCES.
    return mode & X_OK ? failWith(EACCES) : 0;
}

int VirtualChips::addChipNodes(dirent*** list, int count,
                               real::DirentFilter filter,
                               real::DirentCompare compare) const
{
    for (size_t chip = 0; chip < chips.size(); ++chip)
    {
        const auto& name = chips[chip].name;
        // A node already among the entries is kept as it is, so no name is listed twice.
        if (contains(*list, count, name))
        {
            continue;
        }
        // The caller frees every entry and the array with free(3).
        auto* entry = static_cast<dirent*>(std::calloc(1, sizeof(dirent)));
        auto* grown = static_cast<dirent**>(std::realloc(
            *list, (static_cast<size_t>(count) + 1) * sizeof(dirent*)));
        if (!entry || !grown)
        {
            std::free(entry);
            return count; // the chips that fitted
        }
        *list = grown;
        // Made-up inode numbers, nonzero and distinct per chip: index 2 gets 1002.
        entry->d_ino = 1000 + chip;
        entry->d_reclen = sizeof(dirent);
        entry->d_type = DT_CHR;
        // The terminating NUL is not copied; it is there because calloc zeroed the entry.
        std::memcpy(entry->d_name, name.data(), name.size());
        // The filter needs the finished entry, so it runs after the fields are set. A rejected
        // entry leaves `count` alone, and its slot is used for the next chip.
        if (filter && !filter(entry))
        {
            std::free(entry);
            continue;
        }
        (*list)[count++] = entry;
    }
    if (compare)
    {
        // The new nodes were added at the end, so the whole list is sorted again. std::sort wants
        // a less-than, hence the test for a negative result. Without `compare` they stay at the
        // end.
        std::sort(*list, *list + count,
                  [&](const dirent* a, const dirent* b)
                  { return compare(&a, &b) < 0; });
    }
    return count;
}

std::optional<int> VirtualChips::ioctl(int fd, unsigned long request,
                                       void* argument)
{
    // With no virtual fds there is nothing to look up, and ioctls on other files need not wait for
    // the mutex.
    if (placeholders.empty())
    {
        return std::nullopt;
    }
    try
    {
        std::lock_guard lock(mutex);
        releaseStale();
        const auto* found = placeholders.find(fd);
        if (!found)
        {
            return std::nullopt;
        }
        // A copy: a request adds to the table the entry points into.
        Placeholder what = *found;
        // The device returns an error number, 0 for success, and failWith turns it into the -1 and
        // errno of the C call.
        int error = device.ioctl(what, request, argument);
        return error ? failWith(error) : 0;
    }
    catch (const std::exception& e)
    {
        return failWith(errorOf(e));
    }
}

void VirtualChips::closing(int fd)
{
    if (placeholders.empty())
    {
        return;
    }
    try
    {
        std::lock_guard lock(mutex);
        releaseStale();
        // The entry has to go before the real close: after it, another thread could get the same
        // number for a new chip fd, and this would remove that entry instead.
        auto what = placeholders.take(fd);
        if (const auto* handle =
                what ? std::get_if<LineHandle>(&*what) : nullptr)
        {
            device.release(*handle);
        }
    }
    catch (const std::exception& e)
    {
        // The close itself goes ahead; only the log misses the release.
        report(e);
    }
}

// The caller holds the mutex. pruneStale returns the entries it removed; those of chip nodes hold
// no lines and need nothing more.
void VirtualChips::releaseStale()
{
    for (const auto& what : placeholders.pruneStale())
    {
        if (const auto* handle = std::get_if<LineHandle>(&what))
        {
            device.release(*handle);
        }
    }
}

} // namespace sim::gpio
