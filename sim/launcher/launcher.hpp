#pragma once

#include "bus-daemon.hpp"
#include "child-process.hpp"
#include "command-table.hpp"
#include "control-server.hpp"
#include "event-log.hpp"
#include "event-loop.hpp"
#include "fuse-server.hpp"
#include "journal-follower.hpp"
#include "journald.hpp"
#include "launcher-options.hpp"
#include "register-attribute.hpp"
#include "register-commands.hpp"
#include "service.hpp"
#include "signal-watch.hpp"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace sim
{

// Brings the platform up inside a private mount namespace, runs the service
// on it and takes it all down again on SIGINT or SIGTERM.
//
// Start-up: the file system layout is built synchronously; then the device
// binds, journald and dbus-daemon come up concurrently while the loop
// already serves FUSE (binding a FUSE file makes the kernel ask us about
// it). Once all three report, "ready" is logged and the service starts.
class Launcher
{
  public:
    // Throws on any set-up failure.
    explicit Launcher(LauncherOptions options);
    // Returns the exit status of the launcher.
    int run();

  private:
    void createDevices();
    void addCommands(RegisterMap registerMap);
    void startDeviceBinds();
    void watchComponent(const ChildProcess& process, std::string name);
    void onBindsDone();
    void onComponentReady();
    void onReady();
    void onStartupTimeout();
    void onComponentExit(const std::string& name);
    void shutdown(int exitCode);
    void finishShutdown();
    void startService();
    void printDemoBanner() const;
    std::string status() const;
    std::vector<std::string> serviceEnvironment() const;

    LauncherOptions options_;
    std::string dir_;
    EventLoop loop_;
    SignalWatch signals_;
    EventLog events_;
    std::vector<std::unique_ptr<RegisterAttribute>> registers_;
    std::unique_ptr<FuseServer> fuse_;
    std::optional<ChildProcess> binder_;
    std::unique_ptr<Journald> journald_;
    std::unique_ptr<BusDaemon> bus_;
    std::unique_ptr<Service> service_;
    CommandTable commands_;
    std::unique_ptr<ControlServer> control_;
    std::unique_ptr<JournalFollower> follower_;
    std::vector<int> componentFds_;
    // Device binds, journald and dbus-daemon.
    int componentsPending_ = 3;
    std::optional<EventLoop::TimerId> startupTimer_;
    bool stopping_ = false;
    int exitCode_ = 0;
};

} // namespace sim
