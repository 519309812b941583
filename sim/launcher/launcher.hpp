#pragma once

#include "child-process.hpp"
#include "control/command-targets.hpp"
#include "control/control-server.hpp"
#include "demo.hpp"
#include "devices/device-binds.hpp"
#include "devices/espi-device.hpp"
#include "devices/fuse-server.hpp"
#include "devices/mailbox-device.hpp"
#include "devices/register-attribute.hpp"
#include "event-loop.hpp"
#include "host/host-model.hpp"
#include "host/host-state-service.hpp"
#include "launcher-options.hpp"
#include "platform/bus-daemon.hpp"
#include "platform/event-log.hpp"
#include "platform/journald.hpp"
#include "platform/service.hpp"
#include "platform/state-directory.hpp"
#include "signal-watch.hpp"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace sim
{

// Brings the platform up inside a private mount namespace, runs the service
// on it and takes it all down again on SIGINT, SIGTERM or SIGHUP; a state
// directory it made goes last (see StateDirectory).
//
// Start-up: the file system layout is built synchronously; then the device
// binds, journald and dbus-daemon come up concurrently while the loop
// already serves FUSE (binding a FUSE file makes the kernel ask us about
// it). Once all three report, "ready" is logged and the service starts.
class Launcher
{
  public:
    // Throws on any set-up failure.
    explicit Launcher(LauncherOptions launchOptions);
    // Returns the exit status of the launcher.
    int run();

  private:
    bool leftOut(std::string_view name) const;
    std::string pathOf(std::string_view name,
                       const std::string& reference) const;
    RegisterAttribute* registerNamed(std::string_view name) const;
    void createDevices();
    void addCommandTargets(control::RegisterMap registerMap);
    void presentLineNames() const;
    void startDeviceBinds();
    void watchComponent(const ChildProcess& process, std::string name);
    void onBindsDone(int status);
    void onBusReady();
    void onComponentReady();
    void onReady();
    void onStartupTimeout();
    void onComponentExit(const std::string& name);
    void shutdown(int status);
    void stopService();
    void finishShutdown();
    void startService();
    void startServiceRun();
    void startDemo();
    std::string status() const;
    std::string journaldState() const;
    std::vector<std::string> serviceEnvironment() const;

    LauncherOptions options;
    EventLoop loop;
    // Before the state directory: from its creation on, SIGINT, SIGTERM and
    // SIGHUP stop the launcher in order (they stay blocked to the end).
    SignalWatch signals;
    // Locked before anything in it is touched; destroyed after everything
    // below, which ends the children that use it.
    StateDirectory stateDir;
    EventLog events;
    std::vector<std::unique_ptr<RegisterAttribute>> registers;
    std::unique_ptr<EspiDevice> espi;
    std::unique_ptr<MailboxDevice> mailbox;
    // With --floor-mailbox.
    std::unique_ptr<MailboxDevice> floorMailbox;
    std::unique_ptr<FuseServer> fuse;
    std::unique_ptr<DeviceBinds> binds;
    std::unique_ptr<Journald> journald;
    std::unique_ptr<BusDaemon> bus;
    std::unique_ptr<HostStateService> hostState;
    // After hostState, which it drives: destroyed before it.
    std::unique_ptr<HostModel> hostModel;
    std::unique_ptr<Service> service;
    control::CommandTargets commands;
    std::unique_ptr<ControlServer> control;
    // With --demo: the live view on the launcher's terminal.
    std::unique_ptr<Demo> demo;
    // The pidfds of the daemons watched here (journald watches its own).
    std::vector<int> componentFds;
    // Device binds, journald and dbus-daemon (with the host state service).
    int componentsPending = 3;
    std::optional<EventLoop::TimerId> startupTimer;
    bool stopping = false;
    int exitCode = 0;
};

} // namespace sim
