#pragma once

#include "unique-fd.hpp"

#include <sys/types.h>

#include <chrono>
#include <csignal>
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
    // {source fd in the parent, fd number in the child}; every fd above
    // the highest target is closed in the child.
    std::vector<std::pair<int, int>> passFds;
    // Own process group: stop() also reaches what the child starts, and a
    // Ctrl-C on the terminal reaches only the launcher, which then stops
    // its children in order.
    bool ownProcessGroup = false;
    // What the child gets when its parent dies: SIGTERM for a child that
    // must tear down what it set up (a platform's launcher).
    int parentDeathSignal = SIGKILL;
    // A mount namespace (an fd of /proc/PID/ns/mnt) that the child enters
    // before its exec, so that it sees a platform's /dev and /run; -1: its
    // parent's.
    int mountNamespaceFd = -1;
};

// A child process tied to its parent's life, watched through a pidfd. The
// child gets a signal (SIGKILL unless asked otherwise) if its parent dies,
// so that nothing outlives a crashed parent; it starts with default signal
// handling and inherits no fd but its standard ones and `passFds`.
class ChildProcess
{
  public:
    // Throws when the program cannot be executed.
    static ChildProcess spawn(const SpawnRequest& request);
    // Runs `body` in a forked copy of this process; its result is the exit
    // status. For work that must not block the parent, or that must happen
    // in the child before an exec.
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

// The null-terminated pointers that exec takes; valid while `strings` is.
std::vector<char*> cStrings(const std::vector<std::string>& strings);

// This process's environment with `overrides` (NAME=value) replacing or
// adding variables.
std::vector<std::string>
environmentWith(const std::vector<std::string>& overrides);

// "exit N" or "killed SIGNO" for a wait status.
std::string describeWaitStatus(int status);

} // namespace sim
