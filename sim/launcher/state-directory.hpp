#pragma once

#include "state-lock.hpp"

#include <string>

namespace sim
{

// True for paths the platform covers with its own tmpfs (/dev, /run, /sys),
// where a state directory would vanish inside the platform.
bool isHiddenInsidePlatform(const std::string& absolutePath);

// Creates the state directory (mkdtemp in /tmp when `requested` is empty)
// and returns its canonical path. Throws if it is unusable.
std::string prepareStateDirectory(const std::string& requested);

// The launcher's state directory, locked for its life (see StateLock).
class StateDirectory
{
  public:
    // `requested` empty: a fresh directory. Throws if the directory is
    // unusable or another launcher holds it (StateDirectoryInUse).
    explicit StateDirectory(const std::string& requested);

    const std::string& path() const
    {
        return canonical;
    }

  private:
    std::string canonical;
    StateLock lock;
};

} // namespace sim
