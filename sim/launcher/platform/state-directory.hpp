#pragma once

#include "platform/state-lock.hpp"

#include <string>

namespace sim
{

// True for paths the platform covers with its own tmpfs (/dev, /run, /sys),
// where a state directory would vanish inside the platform.
bool isHiddenInsidePlatform(const std::string& absolutePath);

// Creates the state directory (mkdtemp in /tmp when `requested` is empty)
// and returns its canonical path. Throws if it is unusable.
std::string prepareStateDirectory(const std::string& requested);

// The launcher's state directory, locked for its life (see StateLock). One
// given by the user stays; a fresh one it made in /tmp is removed with all
// it holds when this goes, unless kept: the launcher destroys this last,
// once every child has ended and nothing of it writes there any more.
class StateDirectory
{
  public:
    // `requested` empty: a fresh directory. Throws if the directory is
    // unusable or another launcher holds it (StateDirectoryInUse), having
    // removed a fresh one again.
    StateDirectory(const std::string& requested, bool keep);
    ~StateDirectory();
    StateDirectory(const StateDirectory&) = delete;
    StateDirectory& operator=(const StateDirectory&) = delete;

    const std::string& path() const
    {
        return canonical;
    }
    // Whether it goes when the launcher stops.
    bool removedAtEnd() const
    {
        return removeAtEnd;
    }

  private:
    StateLock lockOrRemove() const;
    void removeIfMade() const noexcept;

    std::string canonical;
    bool removeAtEnd;
    // Held while the directory is removed, so that no launcher takes it
    // over half gone.
    StateLock lock;
};

} // namespace sim
