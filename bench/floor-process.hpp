#pragma once

// The floor server on a platform's bus, a child of the benchmark, stopped
// (SIGTERM, then SIGKILL if it lingers) and reaped when this goes. It runs
// through exec-stamp, so that its start-up is timed like the service's.

#include "child-process.hpp"
#include "clock.hpp"
#include "unique-fd.hpp"

#include <sys/types.h>

#include <string>

namespace bench
{

class FloorProcess
{
  public:
    // Starts it with the bus at `busAddress` as its system bus, as the
    // platform gives it to the service, serving `mailboxRegisters` registers.
    FloorProcess(const std::string& busAddress, size_t mailboxRegisters);
    FloorProcess(const FloorProcess&) = delete;
    FloorProcess& operator=(const FloorProcess&) = delete;

    pid_t pid() const
    {
        return child.pid();
    }
    // When it was exec'd, from the stamp on its stdout; throws at the
    // deadline.
    Clock::time_point execTime(Clock::time_point deadline);

  private:
    // Declared before the child, which is started writing into it.
    sim::UniqueFd stdoutPipe;
    sim::ChildProcess child;
};

} // namespace bench
