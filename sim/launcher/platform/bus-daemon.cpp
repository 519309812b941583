/*
 * Starts a dbus-daemon and reports its readiness through the event loop. The public constructor
 * prepares the files and spawns the child, then the private one stores the results and watches the
 * read end of a pipe. Once the daemon has printed a full address line there, the watch ends and
 * the ready handler runs. If the pipe closes first, the watch ends without calling it.
 */
#include "platform/bus-daemon.hpp"

#include "platform/bus-config.hpp"
#include "platform/mounts.hpp"
#include "state-dir.hpp"
#include "system-error.hpp"

#include <array>
#include <fcntl.h>

namespace sim
{

namespace
{

// The number under which the daemon sees the pipe: the first after stdin, stdout and stderr.
constexpr int addressFdInChild = 3;
constexpr std::chrono::milliseconds daemonStopGrace(2000);

} // namespace

BusDaemon::Started BusDaemon::startDaemon(const std::string& stateDir,
                                          const std::string& policyDir)
{
    auto socketPath = stateDir + "/" + std::string(state_dir::busSocket);
    auto configPath = stateDir + "/" + std::string(state_dir::busConfig);
    auto logPath = stateDir + "/" + std::string(state_dir::busLog);
    // Clients other than root must reach the socket, as on a real system.
    mounts::makeDirectories(stateDir + "/" + std::string(state_dir::busDir),
                            0755);
    ::unlink(socketPath.c_str());
    mounts::writeFile(configPath, systemBusConfig(socketPath, policyDir));

    UniqueFd log(::open(logPath.c_str(),
                        O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
    if (!log)
    {
        throwErrno("open " + logPath);
    }
    int pipeFds[2];
    // Non-blocking, so a wakeup with nothing to read cannot stall the event loop.
    if (::pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) < 0)
    {
        throwErrno("pipe2");
    }
    UniqueFd readEnd(pipeFds[0]);
    UniqueFd writeEnd(pipeFds[1]);

    SpawnRequest request;
    request.argv = {"dbus-daemon", "--nofork", "--nosyslog",
                    "--print-address=" + std::to_string(addressFdInChild),
                    "--config-file=" + configPath};
    request.env = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin"};
    request.stdoutFd = log.get();
    request.stderrFd = log.get();
    request.passFds = {{writeEnd.get(), addressFdInChild}};
    request.ownProcessGroup = true;
    // On return the launcher's own copies of the log and the write end close. If it kept the write
    // end open, the daemon's death would never show up as EOF on the pipe.
    return Started{std::move(readEnd), ChildProcess::spawn(request)};
}

BusDaemon::BusDaemon(EventLoop& eventLoop, const std::string& stateDir,
                     const std::string& policyDir,
                     std::function<void()> readyHandler) :
    BusDaemon(eventLoop, stateDir, std::move(readyHandler),
              startDaemon(stateDir, policyDir))
{
}

BusDaemon::BusDaemon(EventLoop& eventLoop, const std::string& stateDir,
                     std::function<void()> readyHandler, Started started) :
    loop(eventLoop),
    onReady(std::move(readyHandler)),
    busAddress("unix:path=" + stateDir + "/" +
               std::string(state_dir::busSocket)),
    addressPipe(std::move(started.addressPipe)),
    daemon(std::move(started.process))
{
    loop.watch(addressPipe.get(), POLLIN,
               [this](short) { onAddressReadable(); });
}

BusDaemon::~BusDaemon()
{
    loop.unwatch(addressPipe.get());
}

void BusDaemon::stop()
{
    daemon.stop(daemonStopGrace);
}

void BusDaemon::onAddressReadable()
{
    std::array<char, 512> buffer;
    ssize_t size = ::read(addressPipe.get(), buffer.data(), buffer.size());
    if (size < 0 && (errno == EAGAIN || errno == EINTR))
    {
        return;
    }
    if (size > 0)
    {
        // The text serves only to detect the newline. The line may arrive in pieces: "unix:pa"
        // alone keeps the watch in place until the rest follows.
        printedAddress.append(buffer.data(), size);
        if (printedAddress.find('\n') == std::string::npos)
        {
            return;
        }
    }
    // A complete address line, or EOF because the daemon died (which the
    // launcher learns from its pidfd).
    loop.unwatch(addressPipe.get());
    // Closed only after the unwatch, which needs the descriptor number.
    addressPipe.reset();
    if (size > 0)
    {
        onReady();
    }
}

} // namespace sim
