/*
 * Starts systemd-journald as a child with its own settings and reports once when it is ready. The
 * loop watches a notify socket; the first datagram with READY=1 ends the watch, closes the socket
 * and calls the handler. The daemon's output goes to the log file.
 */
#include "journald.hpp"

#include "mounts.hpp"
#include "platform-paths.hpp"
#include "system-error.hpp"
#include "unix-address.hpp"

#include <sys/socket.h>

#include <array>
#include <fcntl.h>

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

constexpr std::chrono::milliseconds stopGrace(2000);

// Unlinks the path before binding, since bind fails with EADDRINUSE where a socket file is left
// from before.
UniqueFd bindNotifySocket()
{
    const std::string path(paths::journaldNotify);
    UniqueFd socket(
        ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!socket)
    {
        throwErrno("socket");
    }
    ::unlink(path.c_str());
    auto address = unixAddress(path);
    if (::bind(socket.get(), reinterpret_cast<sockaddr*>(&address.address),
               address.length) < 0)
    {
        throwErrno("bind " + path);
    }
    return socket;
}

ChildProcess startJournald(const std::string& logPath)
{
    // Must be on disk before the spawn, as journald reads its configuration when it starts.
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

} // namespace

// Declaration order in the class, not this list, builds notifySocket before daemon; the other way
// round journald could start with no socket to report to.
Journald::Journald(EventLoop& eventLoop, const std::string& logPath,
                   std::function<void()> readyHandler) :
    loop(eventLoop),
    onReady(std::move(readyHandler)), notifySocket(bindNotifySocket()),
    daemon(startJournald(logPath))
{
    loop.watch(notifySocket.get(), POLLIN, [this](short) { onNotification(); });
}

Journald::~Journald()
{
    loop.unwatch(notifySocket.get());
}

void Journald::stop()
{
    daemon.stop(stopGrace);
}

void Journald::onNotification()
{
    std::array<char, 4096> buffer;
    ssize_t size =
        ::recv(notifySocket.get(), buffer.data(), buffer.size(), MSG_DONTWAIT);
    if (size <= 0)
    {
        return;
    }
    // A notification is newline-separated assignments; only READY=1 matters.
    std::string message = "\n" + std::string(buffer.data(), size) + "\n";
    // The added newlines let one search find READY=1 as a whole line in any position:
    // "STATUS=x\nREADY=1" matches, "XREADY=1" does not.
    if (message.find("\nREADY=1\n") == std::string::npos)
    {
        return;
    }
    // Unwatch while the descriptor is still open; once closed, its number could belong to another
    // file.
    loop.unwatch(notifySocket.get());
    notifySocket.reset();
    onReady();
}

} // namespace sim
