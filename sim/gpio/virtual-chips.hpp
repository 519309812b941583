#pragma once

#include "chip-device.hpp"
#include "line-state.hpp"
#include "operation-log.hpp"
#include "placeholder-table.hpp"
#include "real-calls.hpp"

#include <sys/stat.h>

#include <mutex>
#include <optional>
#include <string>

namespace sim::gpio
{

// The virtual chips as the interposed C library calls meet them: their
// paths, the placeholder fds and the ioctls on those. Each call answers
// nothing when the path or fd is not a virtual one, and the call then goes
// to the C library; otherwise the call's result, with errno set on failure.
// Thread-safe; nothing here throws.
class VirtualChips
{
  public:
    // The process's instance, for the platform whose state directory
    // VELKORN_SIM_DIR names; none without it (everything passes through).
    static VirtualChips* instance();

    std::optional<int> open(const char* path, int flags);
    std::optional<int> stat(const char* path, struct stat* buffer) const;
    std::optional<int> access(const char* path, int mode) const;
    // Adds the chip nodes to the `count` entries that scandir(3) of /dev
    // found, as scandir would have; returns the new count.
    int addChipNodes(dirent*** list, int count, real::DirentFilter filter,
                     real::DirentCompare compare) const;
    std::optional<int> ioctl(int fd, unsigned long request, void* argument);
    // Called before the real close of `fd`; frees a handle's lines.
    void closing(int fd);

  private:
    explicit VirtualChips(const std::string& stateDir);
    int openDevAttribute(size_t chip, int flags) const;
    // Lines of handles whose fd went away unseen are free again.
    void releaseStale();

    LineState state;
    OperationLog log;
    std::mutex mutex;
    PlaceholderTable placeholders;
    ChipDevice device;
};

} // namespace sim::gpio
