#pragma once

#include "child-process.hpp"
#include "event-loop.hpp"
#include "unique-fd.hpp"

#include <functional>
#include <string>

namespace sim
{

// The platform's private system bus: a dbus-daemon kept as a direct child of
// the launcher. Readiness is the address it prints on a pipe of ours.
class BusDaemon
{
  public:
    // `onReady` runs from the loop once the daemon accepts connections.
    BusDaemon(EventLoop& loop, const std::string& stateDir,
              const std::string& policyDir, std::function<void()> onReady);
    ~BusDaemon();
    BusDaemon(const BusDaemon&) = delete;
    BusDaemon& operator=(const BusDaemon&) = delete;

    // "unix:path=<state dir>/bus/system_bus_socket"
    const std::string& address() const
    {
        return busAddress;
    }
    const ChildProcess& process() const
    {
        return daemon;
    }
    void stop();

  private:
    struct Started
    {
        UniqueFd addressPipe;
        ChildProcess process;
    };
    static Started startDaemon(const std::string& stateDir,
                               const std::string& policyDir);
    BusDaemon(EventLoop& loop, const std::string& stateDir,
              std::function<void()> onReady, Started started);
    void onAddressReadable();

    EventLoop& loop;
    std::function<void()> onReady;
    std::string busAddress;
    std::string printedAddress;
    UniqueFd addressPipe;
    ChildProcess daemon;
};

} // namespace sim
