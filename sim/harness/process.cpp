/*
 * Runs a command to its end while capturing what it prints, and can also wait for an unrelated
 * process to exit. For a command, the parent creates two pipes and forks; the child wires them to
 * its output streams and executes the program, while the parent drains both to end of file and
 * only then reaps the child.
 */
#include "process.hpp"

#include "child-process.hpp"
#include "system-error.hpp"
#include "unique-fd.hpp"

#include <sys/syscall.h>
#include <sys/wait.h>

#include <array>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace sim
{

namespace
{

struct Pipe
{
    UniqueFd read;
    UniqueFd write;
};

Pipe makePipe()
{
    int fds[2];
    // Close-on-exec keeps the original descriptors out of the executed program; the copies that
    // dup2 makes on 0, 1 and 2 do not carry the flag and survive.
    if (::pipe2(fds, O_CLOEXEC) < 0)
    {
        throwErrno("pipe2");
    }
    return {UniqueFd(fds[0]), UniqueFd(fds[1])};
}

// Leaves only through exec or _exit, which skips exit handlers and buffered output inherited from
// the parent. The PATH search uses the inherited environment, not envp.
[[noreturn]] void runChild(const std::vector<char*>& argv,
                           const std::vector<char*>& envp, const Pipe& out,
                           const Pipe& err,
                           const std::function<void()>& inChild)
{
    int devNull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ::dup2(devNull, 0);
    ::dup2(out.write.get(), 1);
    ::dup2(err.write.get(), 2);
    try
    {
        if (inChild)
        {
            inChild();
        }
    }
    catch (const std::exception& e)
    {
        (void)!::write(2, e.what(), std::strlen(e.what()));
        ::_exit(127);
    }
    ::execvpe(argv[0], argv.data(), envp.data());
    const char* failure = "exec failed\n";
    (void)!::write(2, failure, std::strlen(failure));
    ::_exit(127);
}

// Reads both pipes to EOF without letting either fill up.
void collect(UniqueFd& out, UniqueFd& err, ProcessResult& result)
{
    struct Stream
    {
        UniqueFd& fd;
        std::string& text;
    };
    std::array<Stream, 2> streams = {{{out, result.out}, {err, result.err}}};
    std::array<char, 4096> buffer;
    while (out || err)
    {
        // poll() skips the negative fd of a stream already at EOF.
        std::array<pollfd, 2> fds = {pollfd{out.get(), POLLIN, 0},
                                     pollfd{err.get(), POLLIN, 0}};
        if (::poll(fds.data(), fds.size(), -1) < 0)
        {
            if (errno == EINTR)
            {
                continue;
            }
            throwErrno("poll");
        }
        for (size_t i = 0; i < streams.size(); ++i)
        {
            // Any event counts, not just POLLIN: a closed pipe may report only POLLHUP, and the
            // read then returns 0.
            if (fds[i].revents == 0)
            {
                continue;
            }
            ssize_t size =
                ::read(streams[i].fd.get(), buffer.data(), buffer.size());
            if (size > 0)
            {
                streams[i].text.append(buffer.data(),
                                       static_cast<size_t>(size));
            }
            else if (size == 0 || errno != EINTR)
            {
                // End of file or a real error closes this stream, and the outer loop ends once
                // both are closed; EINTR is retried in the next round.
                streams[i].fd.reset();
            }
        }
    }
}

} // namespace

ProcessResult runProcess(const std::vector<std::string>& argv,
                         const std::vector<std::string>& env,
                         const std::function<void()>& inChild)
{
    auto out = makePipe();
    auto err = makePipe();
    auto cArgv = cStrings(argv);
    auto cEnv = cStrings(env);
    ChildProcess child = ChildProcess::fork(
        [&]() -> int { runChild(cArgv, cEnv, out, err, inChild); });
    // While the parent holds the write ends, the reads never see end of file. For the same reason,
    // a background process that inherits the output keeps collect() waiting.
    out.write.reset();
    err.write.reset();
    ProcessResult result;
    collect(out.read, err.read, result);
    int status = child.reap();
    result.status =
        WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
    return result;
}

bool exitsWithin(pid_t pid, std::chrono::milliseconds deadline)
{
    UniqueFd process(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    if (!process)
    {
        // No such process means it is already gone; any other failure counts as not exited.
        return errno == ESRCH;
    }
    pollfd exited{process.get(), POLLIN, 0};
    return ::poll(&exited, 1, static_cast<int>(deadline.count())) == 1;
}

} // namespace sim
