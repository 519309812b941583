/*
 * Runs a program with its stdout on a pipe and turns what it writes into lines a test can wait
 * for. The waits get their input from readMore, which does one poll and one read, adds the bytes
 * to the unfinished tail and moves finished lines to a list. Lines stay in that list, so a later
 * wait can look back and a failure can print the whole output. Each wait turns its deadline into
 * one fixed time point, which its repeated reads share.
 */
#include "piped-process.hpp"

#include "process.hpp"
#include "system-error.hpp"

#include <sys/syscall.h>
#include <sys/wait.h>

#include <array>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <unistd.h>

namespace sim
{

namespace
{

using Clock = std::chrono::steady_clock;

int remainingMs(Clock::time_point until)
{
    // Rounded up, so that 0.4 ms left still polls for 1 ms instead of reporting a timeout early. A
    // time already past gives 0, never a negative value, which poll would take as no limit.
    auto left =
        std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Starts `argv` writing its stdout into a new pipe, whose read end goes to
// `output`; SIGTERM if the test dies.
ChildProcess spawnPiped(const std::vector<std::string>& argv, UniqueFd& output)
{
    std::array<int, 2> pipeFds{};
    if (::pipe2(pipeFds.data(), O_CLOEXEC) < 0)
    {
        throwErrno("pipe2");
    }
    output.reset(pipeFds[0]);
    // Local, so that the parent's copy closes on return. If it stayed open, read would never
    // report the end of the output.
    UniqueFd writeEnd(pipeFds[1]);
    SpawnRequest request;
    request.argv = argv;
    request.env = environmentWith({});
    request.stdoutFd = writeEnd.get();
    request.stderrFd = STDERR_FILENO;
    request.parentDeathSignal = SIGTERM;
    return ChildProcess::spawn(request);
}

} // namespace

PipedProcess::PipedProcess(const std::vector<std::string>& argv) :
    child(spawnPiped(argv, output))
{
}

PipedProcess::~PipedProcess()
{
    // ChildProcess then reaps it.
    child.signal(SIGKILL);
}

std::string
PipedProcess::waitLine(const std::function<bool(std::string_view)>& pred,
                       std::chrono::milliseconds deadline)
{
    return waitFrom(nextLine, pred, deadline);
}

std::string PipedProcess::waitLineSinceStart(
    const std::function<bool(std::string_view)>& pred,
    std::chrono::milliseconds deadline)
{
    size_t from = 0;
    return waitFrom(from, pred, deadline);
}

std::string
PipedProcess::waitFrom(size_t& from,
                       const std::function<bool(std::string_view)>& pred,
                       std::chrono::milliseconds deadline)
{
    auto until = Clock::now() + deadline;
    while (true)
    {
        // `from` keeps its place between rounds, so each line is tested once per wait. A match is
        // stepped over before it is returned.
        for (; from < complete.size(); ++from)
        {
            if (pred(complete[from]))
            {
                return complete[from++];
            }
        }
        // False means the end or the deadline, and `ended` tells them apart. Text after the last
        // newline is never offered to `pred`; it only shows in the transcript.
        if (!readMore(until))
        {
            throw std::runtime_error(
                std::string(ended ? "the output ended" : "deadline passed") +
                " without the line; output:\n" + transcript());
        }
    }
}

void PipedProcess::signal(int signo) const
{
    child.signal(signo);
}

int PipedProcess::wait(std::chrono::milliseconds deadline)
{
    auto until = Clock::now() + deadline;
    while (!ended)
    {
        if (!readMore(until) && !ended)
        {
            throw std::runtime_error("the output did not end; output:\n" +
                                     transcript());
        }
    }
    // A pidfd becomes readable when the process exits. The output can end earlier, if the program
    // closes its stdout, so the exit gets the time that is left.
    pollfd exited{child.pidFd(), POLLIN, 0};
    if (::poll(&exited, 1, remainingMs(until)) <= 0)
    {
        throw std::runtime_error("the program did not exit");
    }
    int status = child.reap();
    // A program killed by SIGKILL (9) gives 137.
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
}

bool PipedProcess::readMore(Clock::time_point until)
{
    if (ended)
    {
        return false;
    }
    pollfd readable{output.get(), POLLIN, 0};
    int ready = ::poll(&readable, 1, remainingMs(until));
    if (ready < 0)
    {
        throwErrno("poll");
    }
    if (ready == 0)
    {
        return false;
    }
    std::array<char, 4096> buffer{};
    ssize_t size = ::read(output.get(), buffer.data(), buffer.size());
    if (size < 0)
    {
        throwErrno("read");
    }
    if (size == 0)
    {
        ended = true;
        return false;
    }
    partial.append(buffer.data(), static_cast<size_t>(size));
    // With "ab" left over and "c\nd\ne" read, this stores "abc" and "d" and keeps "e" for the next
    // read.
    for (auto end = partial.find('\n'); end != std::string::npos;
         end = partial.find('\n'))
    {
        complete.push_back(partial.substr(0, end));
        partial.erase(0, end + 1);
    }
    return true;
}

std::string PipedProcess::transcript() const
{
    std::string text;
    for (const auto& line : complete)
    {
        text += line + "\n";
    }
    return text + partial;
}

} // namespace sim
