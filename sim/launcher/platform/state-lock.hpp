#pragma once

#include "unique-fd.hpp"

#include <stdexcept>
#include <string>

namespace sim
{

// Another launcher holds the state directory.
struct StateDirectoryInUse : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

// DIR/lock, held for the launcher's life so that a second launcher on the
// same directory is refused before it touches anything there (it would take
// the control socket and the bus over and truncate the events). The lock
// goes with the launcher however it ends, so a dead one's leftovers are
// free to replace; the file names the holder's PID. Its descriptor is
// closed on exec: no child keeps the lock.
class StateLock
{
  public:
    // Throws StateDirectoryInUse naming the directory and, if it is known,
    // the holder's PID; std::system_error if the file cannot be used.
    explicit StateLock(const std::string& dir);

  private:
    UniqueFd file;
};

} // namespace sim
