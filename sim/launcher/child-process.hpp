#pragma once

#include "unique-fd.hpp"

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace sim
{

struct SpawnRequest
{
    std::vector<std::string> argv; // argv[0] is looked up in PATH
    std::vector<std::string> env;  // the complete environment
    int stdinFd = -1;              // -1: /dev/null
    int stdoutFd = -1;             // -1: /dev/null
    int stderrFd = -1;             // -1: /dev/null
    // {source fd in the launcher, fd number in the child}; every fd above
    // the highest target is closed in the child.
    std::vector<std::pair<int, int>> passFds;
    // Own process group: stop() also reaches what the child starts, and a
    // Ctrl-C on the terminal reaches only the launcher, which then stops
    // its children in order.
    bool ownProcessGroup = false;
};

// A child of the launcher, watched through a pidfd. The child gets SIGKILL if
// the launcher dies, starts with default signal handling and inherits no fd
// but its standard ones and `passFds`.
class ChildProcess
{
  public:
    // Throws when the program cannot be executed.
    static ChildProcess spawn(const SpawnRequest& request);
    // Runs `body` in a forked copy of the launcher; its result is the exit
    // status. For work that must not block the launcher's loop.
    static ChildProcess fork(const std::function<int()>& body);

    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    // Stops a child that was never reaped.
    ~ChildProcess();

    pid_t pid() const
    {
        return childPid;
    }
    // Readable once the child has exited.
    int pidFd() const
    {
        return childPidFd.get();
    }
    bool exited() const
    {
        return reaped;
    }
    // Collects the exited child; returns the wait status.
    int reap();
    void signal(int signo) const;
    // Blocks until the child is stopped (after SIGSTOP) or has exited;
    // true if stopped. Leaves an exit to be reaped.
    bool waitUntilStopped() const;
    // Blocking stop for platform daemons: SIGTERM, SIGKILL after `grace`.
    int stop(std::chrono::milliseconds grace);

  private:
    ChildProcess(pid_t pid, bool ownGroup);
    void stopIfRunning() noexcept;

    pid_t childPid = -1;
    bool ownProcessGroup = false;
    bool reaped = false;
    int waitStatus = 0;
    UniqueFd childPidFd;
};

// "exit N" or "killed SIGNO" for a wait status.
std::string describeWaitStatus(int status);

} // namespace sim
