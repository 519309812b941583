#pragma once

// The floor server on a platform's bus, a child of the benchmark. It runs
// through exec-stamp, so that its start-up is timed like the service's.

#include "clock.hpp"
#include "unique-fd.hpp"

#include <sys/types.h>

#include <cstddef>
#include <string>

namespace bench
{

class FloorProcess
{
  public:
    // Starts it with the bus at `busAddress` as its system bus, as the
    // platform gives it to the service, serving `mailboxRegisters` registers.
    FloorProcess(const std::string& busAddress, size_t mailboxRegisters);
    // Stops it (SIGTERM) and reaps it.
    ~FloorProcess();
    FloorProcess(const FloorProcess&) = delete;
    FloorProcess& operator=(const FloorProcess&) = delete;

    pid_t pid() const
    {
        return child;
    }
    // When it was exec'd, from the stamp on its stdout; throws at the
    // deadline.
    Clock::time_point execTime(Clock::time_point deadline);

  private:
    pid_t child = -1;
    sim::UniqueFd stdoutPipe;
};

} // namespace bench
