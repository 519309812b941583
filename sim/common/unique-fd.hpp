/*
 * Gives a file descriptor a single owner that can be moved but not copied, with -1 standing for
 * none. Moves empty their source through release, and closing happens only in reset, which the
 * destructor also uses.
 */
#pragma once

#include <unistd.h>
#include <utility>

namespace sim
{

// Sole owner of one file descriptor; closes it on destruction.
class UniqueFd
{
  public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : owned(fd) {}
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    UniqueFd(UniqueFd&& other) noexcept : owned(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept
    {
        // release runs before reset closes anything, so moving an object onto itself keeps its
        // descriptor.
        reset(other.release());
        return *this;
    }
    ~UniqueFd()
    {
        reset();
    }

    int get() const
    {
        return owned;
    }
    explicit operator bool() const
    {
        return owned >= 0;
    }
    int release()
    {
        return std::exchange(owned, -1);
    }
    void reset(int fd = -1)
    {
        if (owned >= 0)
        {
            ::close(owned);
        }
        owned = fd;
    }

  private:
    int owned = -1;
};

} // namespace sim
