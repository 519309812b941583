/*
 * Maps fd numbers to what they stand for, along with the device and inode that prove a number
 * still means the same memfd. Each change to the map ends in updateCount(), which lets empty()
 * answer without touching the map.
 */
#include "placeholder-table.hpp"

#include "real-fd.hpp"

#include <sys/mman.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace sim::gpio
{

int PlaceholderTable::create(const char* name, bool closeOnExec,
                             Placeholder what)
{
    RealFd fd(::memfd_create(name, closeOnExec ? MFD_CLOEXEC : 0));
    struct stat identity
    {
    };
    if (!fd || ::fstat(fd.get(), &identity) < 0)
    {
        throw std::system_error(errno, std::generic_category(),
                                "placeholder fd");
    }
    // Overwrites, because an entry whose fd was closed unnoticed may still sit under this number.
    entries.insert_or_assign(
        fd.get(), Entry{identity.st_dev, identity.st_ino, std::move(what)});
    updateCount();
    return fd.release();
}

std::vector<Placeholder> PlaceholderTable::pruneStale()
{
    std::vector<Placeholder> stale;
    for (auto it = entries.begin(); it != entries.end();)
    {
        struct stat now
        {
        };
        // If fd 7 was closed and now belongs to another file, fstat() succeeds but the inode
        // differs, so the entry goes.
        bool same = ::fstat(it->first, &now) == 0 &&
                    now.st_dev == it->second.device &&
                    now.st_ino == it->second.inode;
        if (same)
        {
            ++it;
            continue;
        }
        stale.push_back(std::move(it->second.what));
        it = entries.erase(it);
    }
    updateCount();
    return stale;
}

const Placeholder* PlaceholderTable::find(int fd) const
{
    auto it = entries.find(fd);
    // The pointer goes into the map and is valid until that entry is removed or replaced.
    return it == entries.end() ? nullptr : &it->second.what;
}

std::optional<Placeholder> PlaceholderTable::take(int fd)
{
    auto it = entries.find(fd);
    if (it == entries.end())
    {
        return std::nullopt;
    }
    auto what = std::move(it->second.what);
    entries.erase(it);
    updateCount();
    return what;
}

// The first match is enough: requestLines() refuses a line that already has a handle.
const LineHandle* PlaceholderTable::holderOf(size_t chip, unsigned offset) const
{
    for (const auto& [fd, entry] : entries)
    {
        const auto* handle = std::get_if<LineHandle>(&entry.what);
        if (handle && handle->chip == chip &&
            std::ranges::find(handle->offsets, offset) != handle->offsets.end())
        {
            return handle;
        }
    }
    return nullptr;
}

void PlaceholderTable::updateCount()
{
    // Pairs with the acquire load in empty().
    count.store(entries.size(), std::memory_order_release);
}

} // namespace sim::gpio
