/*
 * Runs one child process at a time and reports its life as events through record(). start() spawns
 * it with stdout on a pipe and has the event loop watch the pipe and the pidfd; the notify socket
 * is watched from construction on, across runs. drainStdout() and onNotification() turn input into
 * events. onExited() drains the pipe, reaps the process, records its end and runs the callbacks
 * that stop() queued.
 */
#include "platform/service.hpp"

#include "escape.hpp"
#include "platform/notify-socket.hpp"
#include "platform/platform-paths.hpp"
#include "system-error.hpp"
#include "unix-address.hpp"

#include <array>
#include <csignal>
#include <fcntl.h>
#include <stdexcept>

namespace sim
{

namespace
{
constexpr std::chrono::seconds serviceStopGrace(5);
} // namespace

Service::Service(EventLoop& eventLoop, EventLog& eventLog,
                 std::vector<std::string> serviceCommand,
                 std::vector<std::string> serviceEnvironment,
                 std::string stderrFile) :
    loop(eventLoop),
    events(eventLog), command(std::move(serviceCommand)),
    environment(std::move(serviceEnvironment)),
    stderrPath(std::move(stderrFile)),
    notifySocket(bindUnixSocket(SOCK_DGRAM, std::string(paths::serviceNotify)))
{
    environment.push_back("NOTIFY_SOCKET=" + std::string(paths::serviceNotify));
    loop.watch(notifySocket.get(), POLLIN, [this](short) { onNotification(); });
}

Service::~Service()
{
    // The watches and the timer call back into this object, so they are withdrawn before its
    // members go.
    loop.unwatch(notifySocket.get());
    closeStdout();
    if (process)
    {
        loop.unwatch(process->pidFd());
    }
    if (killTimer)
    {
        loop.cancelTimer(*killTimer);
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
        stderrPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
    if (!stderrFile)
    {
        throwErrno("open " + stderrPath);
    }
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) < 0)
    {
        throwErrno("pipe2");
    }
    UniqueFd readEnd(pipeFds[0]);
    UniqueFd writeEnd(pipeFds[1]);
    // drainStdout() reads until nothing is left, and a blocking read would then hold up the whole
    // loop. Only the read end gets the flag; the service keeps an ordinary blocking stdout.
    if (::fcntl(readEnd.get(), F_SETFL, O_NONBLOCK) < 0)
    {
        throwErrno("fcntl O_NONBLOCK");
    }

    SpawnRequest request;
    request.argv = command;
    request.env = environment;
    request.stdoutFd = writeEnd.get();
    request.stderrFd = stderrFile.get();
    request.ownProcessGroup = true;
    // If this throws, `process` stays empty, and the state and status of the last run still stand.
    process.emplace(ChildProcess::spawn(request));
    startedPids.push_back(process->pid());
    lastStatus = "none";
    stdoutPipe = std::move(readEnd);
    // A line the last run left unfinished must not be joined to the first one of this run.
    stdoutLines = LineSplitter();

    record("service-started " + std::to_string(process->pid()));
    loop.watch(stdoutPipe.get(), POLLIN, [this](short) { drainStdout(); });
    loop.watch(process->pidFd(), POLLIN, [this](short) { onExited(); });
}

std::string Service::state() const
{
    if (process)
    {
        return "running " + std::to_string(process->pid());
    }
    return lastEnd;
}

void Service::stop(std::function<void()> stopped)
{
    if (!process)
    {
        stopped();
        return;
    }
    onStopped.push_back(std::move(stopped));
    // A stop under way goes on with its own grace.
    if (onStopped.size() > 1)
    {
        return;
    }
    process->signal(SIGTERM);
    killTimer = loop.addTimer(EventLoop::Clock::now() + serviceStopGrace,
                              [this]
                              {
                                  // The timer has fired, so its id is forgotten and onExited()
                                  // does not cancel it.
                                  killTimer.reset();
                                  process->signal(SIGKILL);
                              });
}

void Service::drainStdout()
{
    std::array<char, 4096> buffer;
    // closeStdout() empties `stdoutPipe` at EOF, which ends the loop; before that, a read error
    // other than EINTR does.
    while (stdoutPipe)
    {
        ssize_t size = ::read(stdoutPipe.get(), buffer.data(), buffer.size());
        if (size < 0)
        {
            if (errno == EINTR)
            {
                continue;
            }
            // EAGAIN: everything written so far has been read.
            return;
        }
        // Size 0 is EOF, so a rest without newline is logged as the last line.
        auto lines =
            size == 0
                ? stdoutLines.finish()
                : stdoutLines.feed({buffer.data(), static_cast<size_t>(size)});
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
    // The check lets start(), the destructor and the EOF path call this whether or not a pipe is
    // open.
    if (stdoutPipe)
    {
        loop.unwatch(stdoutPipe.get());
        stdoutPipe.reset();
    }
}

void Service::onNotification()
{
    // Several datagrams may be waiting at one wake-up. Those without a STATUS are consumed and
    // leave no event.
    while (auto message = notify_socket::receive(notifySocket.get()))
    {
        if (auto status = notify_socket::valueOf(*message, "STATUS"))
        {
            lastStatus = *status;
            record("service-status " + escape(lastStatus));
        }
    }
}

void Service::record(const std::string& event)
{
    events.add(event);
    if (observer)
    {
        observer(event);
    }
}

void Service::onExited()
{
    // Always set: the watch that calls this goes away with the process.
    if (!process)
    {
        return;
    }
    // Whatever the service wrote is in the pipe by now; log it before its
    // end so that the events keep their order.
    drainStdout();
    loop.unwatch(process->pidFd());
    lastEnd = describeWaitStatus(process->reap());
    // Cleared before the callbacks run, so that one of them may call start() without being told
    // the service is already running.
    process.reset();
    record(lastEnd);
    if (killTimer)
    {
        loop.cancelTimer(*killTimer);
        killTimer.reset();
    }
    // The list is emptied first: a callback that starts the service and stops it again then finds
    // an empty list, and its stop() sends a SIGTERM of its own.
    for (const auto& stopped : std::exchange(onStopped, {}))
    {
        stopped();
    }
}

} // namespace sim
