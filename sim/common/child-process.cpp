/*
 * Starts children, by fork and exec or by fork alone, and owns each one until it is reaped.
 * spawn() prepares arguments and descriptors before forking, lets the child set up its signals,
 * mount namespace and descriptors, and learns through a close-on-exec pipe whether exec failed.
 * The owner keeps the pid, a pidfd that allows a wait with a time limit, and the wait status. Once
 * reaped, the pid may be reused by the kernel, so signalling and waiting first check that flag.
 * Destroying or overwriting an owner stops a child that has not been reaped.
 */
#include "child-process.hpp"

#include "system-error.hpp"

#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <poll.h>
#include <sched.h>

extern char** environ;

namespace sim
{

namespace
{

// Fds below this are targets in the child; sources are moved above it first
// so that no dup2() clobbers a source that is still needed.
constexpr int firstScratchFd = 100;

// Everything the forked child does before exec must be async-signal-safe.
void prepareChildBasics(pid_t parent, bool ownProcessGroup,
                        int parentDeathSignal)
{
    ::prctl(PR_SET_PDEATHSIG, parentDeathSignal);
    // A parent that died before the prctl() above would never trigger the death signal; a changed
    // parent pid reveals that case.
    if (::getppid() != parent)
    {
        ::_exit(127);
    }
    if (ownProcessGroup)
    {
        ::setpgid(0, 0);
    }
    // The set is empty despite its name. A blocked signal mask survives exec, so what the parent
    // blocks would stay blocked in the new program.
    sigset_t all;
    ::sigemptyset(&all);
    ::sigprocmask(SIG_SETMASK, &all, nullptr);
    // The parent may ignore SIGPIPE (the launcher does); exec keeps ignored
    // signals ignored.
    ::signal(SIGPIPE, SIG_DFL);
}

// For 5 to 0 and 0 to 3, a direct dup2() of 5 onto 0 would destroy the old 0 before it reached 3.
// With both sources first copied to 100 or above, the order no longer matters.
void redirectChildFds(const std::vector<std::pair<int, int>>& mapping)
{
    std::vector<std::pair<int, int>> moved;
    for (auto [source, target] : mapping)
    {
        int scratch = ::fcntl(source, F_DUPFD_CLOEXEC, firstScratchFd);
        if (scratch < 0)
        {
            ::_exit(127);
        }
        moved.emplace_back(scratch, target);
    }
    int highestTarget = 0;
    for (auto [scratch, target] : moved)
    {
        // dup2() leaves the target without close-on-exec, so targets survive exec while the
        // scratch copies close.
        if (::dup2(scratch, target) < 0)
        {
            ::_exit(127);
        }
        highestTarget = std::max(highestTarget, target);
    }
    // Also drops, at exec, what the parent itself inherited without
    // O_CLOEXEC; closing them now would close the exec error pipe too.
    ::close_range(static_cast<unsigned>(highestTarget) + 1, ~0U,
                  CLOSE_RANGE_CLOEXEC);
}

} // namespace

ChildProcess::ChildProcess(pid_t pid, bool ownGroup) :
    childPid(pid), ownProcessGroup(ownGroup),
    // glibc's pidfd_open lacks C linkage in C++ (Debian 12), so use the
    // system call directly.
    childPidFd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)))
{
    if (!childPidFd)
    {
        throwErrno("pidfd_open");
    }
}

// The source's pid becomes -1, which stopIfRunning() takes as nothing to stop; otherwise the
// moved-from object would end the child on destruction.
ChildProcess::ChildProcess(ChildProcess&& other) noexcept :
    childPid(std::exchange(other.childPid, -1)),
    ownProcessGroup(other.ownProcessGroup), reaped(other.reaped),
    waitStatus(other.waitStatus), childPidFd(std::move(other.childPidFd))
{
}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept
{
    if (this != &other)
    {
        // Must come before the pid is overwritten, or the old child would be left running and
        // unreaped.
        stopIfRunning();
        childPid = std::exchange(other.childPid, -1);
        ownProcessGroup = other.ownProcessGroup;
        reaped = other.reaped;
        waitStatus = other.waitStatus;
        childPidFd = std::move(other.childPidFd);
    }
    return *this;
}

ChildProcess::~ChildProcess()
{
    stopIfRunning();
}

// Runs from the destructor and the move assignment, neither of which may throw, so a failure is
// only reported.
void ChildProcess::stopIfRunning() noexcept
{
    if (childPid > 0 && !reaped)
    {
        try
        {
            stop(std::chrono::milliseconds(500));
        }
        catch (const std::exception& e)
        {
            std::cerr << program_invocation_short_name << ": stopping pid "
                      << childPid << ": " << e.what() << '\n';
        }
    }
}

ChildProcess ChildProcess::spawn(const SpawnRequest& request)
{
    UniqueFd devNull(::open("/dev/null", O_RDWR | O_CLOEXEC));
    if (!devNull)
    {
        throwErrno("open /dev/null");
    }
    // Reports a failed exec (its errno) to the parent; closes on success.
    int errorPipe[2];
    if (::pipe2(errorPipe, O_CLOEXEC) < 0)
    {
        throwErrno("pipe2");
    }
    UniqueFd errorRead(errorPipe[0]);
    UniqueFd errorWrite(errorPipe[1]);

    // A negative descriptor in the request stands for /dev/null.
    auto pick = [&](int fd) { return fd >= 0 ? fd : devNull.get(); };
    std::vector<std::pair<int, int>> mapping = {{pick(request.stdinFd), 0},
                                                {pick(request.stdoutFd), 1},
                                                {pick(request.stderrFd), 2}};
    mapping.insert(mapping.end(), request.passFds.begin(),
                   request.passFds.end());
    // Built before the fork, so the child need not allocate them. The pointers refer to the
    // request's strings, which the child has in its copy of the memory.
    auto argv = cStrings(request.argv);
    // execvpe() searches the PATH of the calling process, not one given in this array.
    auto envp = cStrings(request.env);

    pid_t parent = ::getpid();
    pid_t pid = ::fork();
    if (pid < 0)
    {
        throwErrno("fork");
    }
    if (pid == 0)
    {
        prepareChildBasics(parent, request.ownProcessGroup,
                           request.parentDeathSignal);
        // Before the fds are moved, which could reuse its number.
        if (request.mountNamespaceFd < 0 ||
            ::setns(request.mountNamespaceFd, CLONE_NEWNS) == 0)
        {
            redirectChildFds(mapping);
            ::execvpe(argv[0], argv.data(), envp.data());
        }
        // Reached only when setns() or exec failed. Saved at once, because write() may change
        // errno.
        int error = errno;
        (void)!::write(errorWrite.get(), &error, sizeof(error));
        ::_exit(127);
    }
    if (request.ownProcessGroup)
    {
        // Also from this side, so that the group exists before any signal.
        ::setpgid(pid, pid);
    }
    ChildProcess child(pid, request.ownProcessGroup);
    // While the parent holds a write end too, the read below could never see end of file.
    errorWrite.reset();
    int execError = 0;
    // Blocks until exec closes the child's write end, which reads as 0 bytes, or until a whole
    // errno arrives, such as ENOENT for a missing program.
    if (::read(errorRead.get(), &execError, sizeof(execError)) ==
        sizeof(execError))
    {
        // The child exits right after its report, so this wait is short, and the destructor then
        // finds nothing to stop.
        child.reap();
        throw std::system_error(execError, std::generic_category(),
                                "cannot run " + request.argv.at(0));
    }
    return child;
}

ChildProcess ChildProcess::fork(const std::function<int()>& body)
{
    pid_t parent = ::getpid();
    pid_t pid = ::fork();
    if (pid < 0)
    {
        throwErrno("fork");
    }
    // _exit() skips exit handlers and stdio flushing, so output buffered in the parent is not
    // written twice; `body` has to flush its own.
    if (pid == 0)
    {
        prepareChildBasics(parent, false, SIGKILL);
        ::_exit(body());
    }
    return ChildProcess(pid, false);
}

int ChildProcess::reap()
{
    // The status is kept for repeated calls, as a second waitpid() for the same child would fail.
    if (!reaped)
    {
        while (::waitpid(childPid, &waitStatus, 0) < 0)
        {
            if (errno != EINTR)
            {
                throwErrno("waitpid");
            }
        }
        reaped = true;
    }
    return waitStatus;
}

// A negative pid addresses the whole process group, so processes the child started there get the
// signal too.
void ChildProcess::signal(int signo) const
{
    if (reaped)
    {
        return;
    }
    // The group may already be gone while its leader is a zombie.
    if (!ownProcessGroup || ::kill(-childPid, signo) < 0)
    {
        ::kill(childPid, signo);
    }
}

// Blocks until the child stops or ends, and returns true only for a stop. WNOWAIT leaves the event
// uncollected, so reap() can still fetch the exit status.
bool ChildProcess::waitUntilStopped() const
{
    if (reaped)
    {
        return false;
    }
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(childPid), &info,
                    WSTOPPED | WEXITED | WNOWAIT) < 0)
    {
        if (errno != EINTR)
        {
            throwErrno("waitid");
        }
    }
    return info.si_code == CLD_STOPPED;
}

int ChildProcess::stop(std::chrono::milliseconds grace)
{
    signal(SIGTERM);
    pollfd exited{childPidFd.get(), POLLIN, 0};
    // A pidfd becomes readable when the process ends, without reaping it. Both a timeout (0) and a
    // poll error (-1) lead to SIGKILL, so the reap() below does not wait on a child that ignores
    // SIGTERM.
    if (::poll(&exited, 1, static_cast<int>(grace.count())) <= 0)
    {
        signal(SIGKILL);
    }
    return reap();
}

// The result points into `strings`, which must outlive it unchanged. The closing null ends the
// list for exec.
std::vector<char*> cStrings(const std::vector<std::string>& strings)
{
    std::vector<char*> pointers;
    pointers.reserve(strings.size() + 1);
    for (const auto& s : strings)
    {
        pointers.push_back(const_cast<char*>(s.c_str()));
    }
    pointers.push_back(nullptr);
    return pointers;
}

std::vector<std::string>
environmentWith(const std::vector<std::string>& overrides)
{
    std::vector<std::string> env;
    for (char** entry = environ; *entry; ++entry)
    {
        std::string_view variable(*entry);
        // Keeps the '=' in the name, so an override of PATHS=x does not replace PATH=/bin.
        auto name = variable.substr(0, variable.find('=') + 1);
        bool replaced = false;
        for (const auto& override : overrides)
        {
            replaced = replaced || override.starts_with(name);
        }
        if (!replaced)
        {
            env.emplace_back(variable);
        }
    }
    // Overrides of variables that were not set before are added here as well.
    env.insert(env.end(), overrides.begin(), overrides.end());
    return env;
}

// Expects the raw status of an ended child, as reap() returns it: 9 gives "killed 9" and 256 gives
// "exit 1".
std::string describeWaitStatus(int status)
{
    if (WIFSIGNALED(status))
    {
        return "killed " + std::to_string(WTERMSIG(status));
    }
    return "exit " + std::to_string(WEXITSTATUS(status));
}

} // namespace sim
