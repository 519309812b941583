#pragma once

// The floor server on a platform, a child of the benchmark, stopped
// (SIGTERM, then SIGKILL if it lingers) and reaped when this goes. It runs
// through exec-stamp, so that its start-up is timed like the service's, and
// inside the platform's mount namespace, as the service does: it writes the
// platform's floor mailbox (/dev/aspeed-mbox-floor) and sends its records
// to the platform's journald.

#include "child-process.hpp"
#include "clock.hpp"
#include "platform.hpp"
#include "unique-fd.hpp"

#include <sys/types.h>

#include <cstddef>

namespace bench
{

class FloorProcess
{
  public:
    // Starts it on `platform`, which has a floor mailbox, serving
    // `mailboxRegisters` registers.
    FloorProcess(sim::Platform& platform, size_t mailboxRegisters);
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
