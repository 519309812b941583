#include "platform/journald.hpp"

#include "platform/mounts.hpp"
#include "platform/notify-socket.hpp"
#include "platform/platform-paths.hpp"
#include "system-error.hpp"
#include "unix-address.hpp"

#include <array>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <stdexcept>

namespace sim
{

namespace
{

constexpr std::string_view journaldPath = "/lib/systemd/systemd-journald";

// Named to sort after any drop-in of the host, so these settings win.
constexpr std::string_view dropInName = "zz-velkorn-sim.conf";
constexpr std::string_view journaldSettings = R"([Journal]
Storage=volatile
RateLimitIntervalSec=0
RateLimitBurst=0
ReadKMsg=no
ForwardToSyslog=no
ForwardToKMsg=no
ForwardToConsole=no
ForwardToWall=no
)";

constexpr std::chrono::milliseconds journaldStopGrace(2000);
// Generous: journald is normally up in well under a second.
constexpr std::chrono::seconds restartDeadline(10);

ChildProcess startJournald(const std::string& logPath)
{
    mounts::writeFile(std::string(paths::journaldDropIns) + "/" +
                          std::string(dropInName),
                      std::string(journaldSettings));
    UniqueFd log(::open(logPath.c_str(),
                        O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
    if (!log)
    {
        throwErrno("open " + logPath);
    }
    SpawnRequest request;
    request.argv = {std::string(journaldPath)};
    request.env = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin",
                   "NOTIFY_SOCKET=" + std::string(paths::journaldNotify)};
    request.stdoutFd = log.get();
    request.stderrFd = log.get();
    request.ownProcessGroup = true;
    return ChildProcess::spawn(request);
}

// journald leaves its sockets behind when it ends; a sender would find them
// and get ECONNREFUSED. Gone, they give ENOENT, as when journald is absent.
void removeSockets()
{
    for (const auto& entry : std::filesystem::directory_iterator(
             std::string(paths::journalSockets)))
    {
        if (entry.is_socket())
        {
            std::filesystem::remove(entry.path());
        }
    }
}

} // namespace

Journald::Journald(EventLoop& eventLoop, std::string journaldLogPath,
                   std::function<void()> readyHandler,
                   std::function<void()> exitHandler) :
    loop(eventLoop),
    logPath(std::move(journaldLogPath)), onReady(std::move(readyHandler)),
    onExit(std::move(exitHandler))
{
    spawn();
    loop.watch(notifySocket.get(), POLLIN, [this](short) { onNotification(); });
}

Journald::~Journald()
{
    if (notifySocket)
    {
        loop.unwatch(notifySocket.get());
    }
    if (daemon)
    {
        loop.unwatch(daemon->pidFd());
        if (isPaused)
        {
            // Or its own teardown would wait for a SIGTERM it cannot take.
            daemon->signal(SIGCONT);
        }
    }
}

std::optional<pid_t> Journald::pid() const
{
    if (!daemon)
    {
        return std::nullopt;
    }
    return daemon->pid();
}

int Journald::spawn()
{
    notifySocket =
        bindUnixSocket(SOCK_DGRAM, std::string(paths::journaldNotify));
    int pidFd = daemon.emplace(startJournald(logPath)).pidFd();
    loop.watch(pidFd, POLLIN,
               [this, pidFd](short)
               {
                   loop.unwatch(pidFd);
                   onExit();
               });
    return pidFd;
}

void Journald::onNotification()
{
    if (!receivedReady())
    {
        return;
    }
    loop.unwatch(notifySocket.get());
    notifySocket.reset();
    onReady();
}

bool Journald::receivedReady()
{
    auto message = notify_socket::receive(notifySocket.get());
    return message && notify_socket::valueOf(*message, "READY") == "1";
}

void Journald::stopAndRemoveSockets()
{
    if (!daemon)
    {
        throw std::runtime_error("journald is stopped already");
    }
    // Gone first, so that a record is either sent before, into the queue
    // journald still reads on its way out, or refused with ENOENT. The other
    // way round, what arrived after journald's last read went with it, and
    // its sender had been told it was sent.
    removeSockets();
    stop();
}

void Journald::restart()
{
    if (daemon)
    {
        throw std::runtime_error("journald is running");
    }
    int pidFd = spawn();
    try
    {
        waitUntilReady(pidFd);
    }
    catch (...)
    {
        notifySocket.reset();
        stop();
        throw;
    }
    notifySocket.reset();
}

// Blocks the loop: a control command returns only once records are
// accepted, and journald needs nothing from the loop to start.
void Journald::waitUntilReady(int pidFd)
{
    auto until = EventLoop::Clock::now() + restartDeadline;
    for (;;)
    {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            until - EventLoop::Clock::now());
        std::array<pollfd, 2> fds = {
            {{notifySocket.get(), POLLIN, 0}, {pidFd, POLLIN, 0}}};
        int ready = ::poll(fds.data(), fds.size(),
                           static_cast<int>(std::max<long>(left.count(), 0)));
        if (ready < 0 && errno != EINTR)
        {
            throwErrno("poll");
        }
        if (ready == 0)
        {
            throw std::runtime_error("journald did not come up within " +
                                     std::to_string(restartDeadline.count()) +
                                     " s");
        }
        if ((fds[1].revents & POLLIN) != 0)
        {
            throw std::runtime_error("journald exited at start; see "
                                     "journald.log");
        }
        if ((fds[0].revents & POLLIN) != 0 && receivedReady())
        {
            return;
        }
    }
}

void Journald::pause()
{
    if (!daemon)
    {
        throw std::runtime_error("journald is stopped");
    }
    if (isPaused)
    {
        throw std::runtime_error("journald is paused already");
    }
    daemon->signal(SIGSTOP);
    if (!daemon->waitUntilStopped())
    {
        throw std::runtime_error("journald exited instead of stopping");
    }
    isPaused = true;
}

void Journald::resume()
{
    if (!isPaused || !daemon)
    {
        throw std::runtime_error("journald is not paused");
    }
    daemon->signal(SIGCONT);
    isPaused = false;
}

void Journald::stop()
{
    if (!daemon)
    {
        return;
    }
    loop.unwatch(daemon->pidFd());
    if (isPaused)
    {
        daemon->signal(SIGCONT);
        isPaused = false;
    }
    daemon->stop(journaldStopGrace);
    daemon.reset();
}

} // namespace sim
