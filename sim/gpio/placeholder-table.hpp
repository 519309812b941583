#pragma once

#include "chip-layout.hpp"

#include <sys/types.h>

#include <atomic>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace sim::gpio
{

struct ChipFd
{
    size_t chip;
};

struct LineHandle
{
    size_t chip;
    std::vector<unsigned> offsets;
    Direction direction;
    bool activeLow;
    std::string consumer;
};

using Placeholder = std::variant<ChipFd, LineHandle>;

// The fds that stand for GPIO chips and line handles: memfds, known by
// number and by inode, because a number the process closed behind the
// interposer's back (close_range, dup2) is reused at once.
//
// Not synchronised: its owner serialises the calls; only empty() may be
// asked from any thread at any time.
class PlaceholderTable
{
  public:
    // A new memfd standing for `what`; throws std::system_error.
    int create(const char* name, bool closeOnExec, Placeholder what);
    // Drops, and returns, the entries whose fd is no longer their memfd.
    // Call it first: the other lookups trust the fd numbers.
    std::vector<Placeholder> pruneStale();
    const Placeholder* find(int fd) const;
    // Removes the entry of `fd`, which is about to be closed.
    std::optional<Placeholder> take(int fd);
    // The handle that holds line `offset` of `chip` in this process.
    const LineHandle* holderOf(size_t chip, unsigned offset) const;
    bool empty() const noexcept
    {
        return count.load(std::memory_order_acquire) == 0;
    }

  private:
    struct Entry
    {
        dev_t device;
        ino_t inode;
        Placeholder what;
    };

    void updateCount();

    std::map<int, Entry> entries;
    std::atomic<size_t> count{0};
};

} // namespace sim::gpio
