#include "process.hpp"

#include "system-error.hpp"
#include "unique-fd.hpp"

#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>

#include <array>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

extern char** environ;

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
    if (::pipe2(fds, O_CLOEXEC) < 0)
    {
        throwErrno("pipe2");
    }
    return {UniqueFd(fds[0]), UniqueFd(fds[1])};
}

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
    pid_t pid = ::fork();
    if (pid < 0)
    {
        throwErrno("fork");
    }
    if (pid == 0)
    {
        runChild(cArgv, cEnv, out, err, inChild);
    }
    out.write.reset();
    err.write.reset();
    ProcessResult result;
    collect(out.read, err.read, result);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0)
    {
        if (errno != EINTR)
        {
            throwErrno("waitpid");
        }
    }
    result.status =
        WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
    return result;
}

pid_t spawnTied(const std::vector<std::string>& argv, int out, int err)
{
    auto cArgv = cStrings(argv);
    pid_t parent = ::getpid();
    pid_t pid = ::fork();
    if (pid < 0)
    {
        throwErrno("fork");
    }
    if (pid == 0)
    {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // The parent may have died before the request took hold.
        if (::getppid() != parent)
        {
            ::_exit(127);
        }
        int devNull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        ::dup2(devNull, 0);
        ::dup2(out, 1);
        ::dup2(err, 2);
        ::execv(cArgv[0], cArgv.data());
        ::_exit(127);
    }
    return pid;
}

bool exitsWithin(pid_t pid, std::chrono::milliseconds deadline)
{
    UniqueFd process(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    if (!process)
    {
        return errno == ESRCH;
    }
    pollfd exited{process.get(), POLLIN, 0};
    return ::poll(&exited, 1, static_cast<int>(deadline.count())) == 1;
}

std::vector<std::string>
environmentWith(const std::vector<std::string>& overrides)
{
    std::vector<std::string> env;
    for (char** entry = environ; *entry; ++entry)
    {
        std::string_view variable(*entry);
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
    env.insert(env.end(), overrides.begin(), overrides.end());
    return env;
}

} // namespace sim
