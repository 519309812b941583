#pragma once

#include "real-calls.hpp"

#include <utility>

namespace sim::gpio
{

// Sole owner of one fd of the preload's own I/O. Unlike sim::UniqueFd it
// closes through the real close, so the interposer never sees its own fds.
class RealFd
{
  public:
    explicit RealFd(int fd) : owned(fd) {}
    RealFd(const RealFd&) = delete;
    RealFd& operator=(const RealFd&) = delete;
    ~RealFd()
    {
        if (owned >= 0)
        {
            real::close(owned);
        }
    }

    int get() const
    {
        return owned;
    }
    explicit operator bool() const
    {
        return owned >= 0;
    }
    // Hands the fd over to a new owner.
    int release()
    {
        return std::exchange(owned, -1);
    }

  private:
    int owned;
};

} // namespace sim::gpio
