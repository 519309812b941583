/*
 * Runs one child process at a time and turns its start, its output lines and its end into events.
 * start() puts the stdout pipe and the process's pidfd under the event loop, which then calls
 * drainStdout() and onExited(). stop() does not wait: it sends SIGTERM, and its callback runs from
 * onExited(), or at once if nothing is running. The callbacks in the loop hold `this`, so the
 * destructor withdraws them.
 */
#include "service.hpp"

#include "escape.hpp"
#include "system-error.hpp"

#include <array>
#include <fcntl.h>
#include <signal.h>
#include <stdexcept>

namespace sim
{

namespace
{
// The time stop() leaves between SIGTERM and SIGKILL.
constexpr std::chrono::seconds stopGrace(5);
} // namespace

Service::Service(EventLoop& loop, EventLog& events,
                 std::vector<std::string> command,
                 std::vector<std::string> environment, std::string stderrPath) :
    loop_(loop),
    events_(events), command_(std::move(command)),
    environment_(std::move(environment)), stderrPath_(std::move(stderrPath))
{
}

Service::~Service()
{
    closeStdout();
    if (process_)
    {
        loop_.unwatch(process_->pidFd());
    }
    if (killTimer_)
    {
        loop_.cancelTimer(*killTimer_);
    }
}

void Service::start()
{
    if (running())
    {
        throw std::runtime_error("the service is already running");
    }
    // Lines that someone the last run started may still write are dropped.
    closeStdout();
    UniqueFd stderrFile(::open(
        stderrPath_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
    if (!stderrFile)
    {
        throwErrno("open " + stderrPath_);
    }
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) < 0)
    {
        throwErrno("pipe2");
    }
    UniqueFd readEnd(pipeFds[0]);
    // The launcher's own copy goes when start() returns; while it stayed open, the pipe could not
    // reach end of file.
    UniqueFd writeEnd(pipeFds[1]);
    // Only the read end is non-blocking, which lets drainStdout() read until EAGAIN; the child's
    // stdout blocks as usual.
    if (::fcntl(readEnd.get(), F_SETFL, O_NONBLOCK) < 0)
    {
        throwErrno("fcntl O_NONBLOCK");
    }

    SpawnRequest request;
    request.argv = command_;
    request.env = environment_;
    request.stdoutFd = writeEnd.get();
    request.stderrFd = stderrFile.get();
    request.ownProcessGroup = true;
    process_.emplace(ChildProcess::spawn(request));
    pids_.push_back(process_->pid());
    stdoutPipe_ = std::move(readEnd);
    // A fresh splitter, so that an unfinished line of the last run is not joined to the first of
    // this one.
    stdoutLines_ = LineSplitter();

    record("service-started " + std::to_string(process_->pid()));
    loop_.watch(stdoutPipe_.get(), POLLIN, [this](short) { drainStdout(); });
    loop_.watch(process_->pidFd(), POLLIN, [this](short) { onExited(); });
}

std::string Service::state() const
{
    if (process_)
    {
        return "running " + std::to_string(process_->pid());
    }
    return lastEnd_;
}

void Service::stop(std::function<void()> stopped)
{
    if (!running())
    {
        stopped();
        return;
    }
    stopped_ = std::move(stopped);
    process_->signal(SIGTERM);
    killTimer_ = loop_.addTimer(EventLoop::Clock::now() + stopGrace,
                                [this]
                                {
                                    killTimer_.reset();
                                    process_->signal(SIGKILL);
                                });
}

void Service::drainStdout()
{
    std::array<char, 4096> buffer;
    // At end of file closeStdout() empties the pipe, which ends the loop.
    while (stdoutPipe_)
    {
        ssize_t size = ::read(stdoutPipe_.get(), buffer.data(), buffer.size());
        if (size < 0)
        {
            if (errno == EINTR)
            {
                continue;
            }
            // EAGAIN: everything written so far has been read.
            return;
        }
        auto lines =
            size == 0
                ? stdoutLines_.finish()
                : stdoutLines_.feed({buffer.data(), static_cast<size_t>(size)});
        for (const auto& line : lines)
        {
            record("stdout " + escape(line));
        }
        if (size == 0)
        {
            closeStdout();
        }
    }
}

void Service::closeStdout()
{
    if (stdoutPipe_)
    {
        // Unwatched while still open, because the number of a closed descriptor can be reused.
        loop_.unwatch(stdoutPipe_.get());
        stdoutPipe_.reset();
    }
}

void Service::record(const std::string& event)
{
    events_.add(event);
    if (observer_)
    {
        observer_(event);
    }
}

// If a descendant of the service still holds the pipe, it stays watched, and later lines are
// logged after the end until the next start().
void Service::onExited()
{
    // Whatever the service wrote is in the pipe by now; log it before its
    // end so that the events keep their order.
    drainStdout();
    loop_.unwatch(process_->pidFd());
    lastEnd_ = describeWaitStatus(process_->reap());
    // Emptied before the event goes out, so that the observer and the stop callback find state()
    // giving the end.
    process_.reset();
    record(lastEnd_);
    if (killTimer_)
    {
        loop_.cancelTimer(*killTimer_);
        killTimer_.reset();
    }
    if (stopped_)
    {
        // Taken out before the call, so it runs once and may itself store a new one through
        // stop().
        std::exchange(stopped_, nullptr)();
    }
}

} // namespace sim
