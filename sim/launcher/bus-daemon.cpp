/*
 * Starts a dbus-daemon for the platform and tells its owner when the bus can be used. The daemon
 * prints its address to a pipe once it listens; the event loop watches the other end, and the
 * first complete line triggers the ready callback. The address handed to clients is built from the
 * state directory, not taken from that line.
 */
#include "bus-daemon.hpp"

#include "bus-config.hpp"
#include "mounts.hpp"
#include "state-dir.hpp"
#include "system-error.hpp"

#include <array>
#include <fcntl.h>

namespace sim
{

namespace
{

constexpr int addressFdInChild = 3;
constexpr std::chrono::milliseconds stopGrace(2000);

} // namespace

// Prepares the directory, configuration and log, then spawns the daemon. A socket file left by an
// earlier run is unlinked first, because binding to an existing path fails.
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
    // Non-blocking, so that a read never holds up the event loop; close-on-exec, so that the
    // daemon gets just the end passed to it below.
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
    // The child sees the write end as descriptor 3, the number given to --print-address. This
    // process's own copy goes away on return; while it stayed open, the reader would get no end of
    // file when the daemon died.
    request.passFds = {{writeEnd.get(), addressFdInChild}};
    request.ownProcessGroup = true;
    return Started{std::move(readEnd), ChildProcess::spawn(request)};
}

BusDaemon::BusDaemon(EventLoop& loop, const std::string& stateDir,
                     const std::string& policyDir,
                     std::function<void()> onReady) :
    BusDaemon(loop, stateDir, std::move(onReady),
              startDaemon(stateDir, policyDir))
{
}

BusDaemon::BusDaemon(EventLoop& loop, const std::string& stateDir,
                     std::function<void()> onReady, Started started) :
    loop_(loop),
    onReady_(std::move(onReady)),
    address_("unix:path=" + stateDir + "/" + std::string(state_dir::busSocket)),
    addressPipe_(std::move(started.addressPipe)),
    process_(std::move(started.process))
{
    // The callback captures this, so the object must stay at its address while the pipe is
    // watched.
    loop_.watch(addressPipe_.get(), POLLIN,
                [this](short) { onAddressReadable(); });
}

BusDaemon::~BusDaemon()
{
    loop_.unwatch(addressPipe_.get());
}

void BusDaemon::stop()
{
    process_.stop(stopGrace);
}

// The line may arrive in pieces, so they are gathered until a newline appears. The pipe is then
// given up, so the ready callback runs at most once.
void BusDaemon::onAddressReadable()
{
    std::array<char, 512> buffer;
    ssize_t size = ::read(addressPipe_.get(), buffer.data(), buffer.size());
    if (size < 0 && (errno == EAGAIN || errno == EINTR))
    {
        return;
    }
    if (size > 0)
    {
        printed_.append(buffer.data(), size);
        if (printed_.find('\n') == std::string::npos)
        {
            return;
        }
    }
    // A complete address line, or EOF because the daemon died (which the
    // launcher learns from its pidfd).
    loop_.unwatch(addressPipe_.get());
    addressPipe_.reset();
    // At end of file or on a read error there is no address, so the callback is not called.
    if (size > 0)
    {
        onReady_();
    }
}

} // namespace sim
