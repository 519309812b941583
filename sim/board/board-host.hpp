#pragma once

#include "control/command-targets.hpp"
#include "control/control-server.hpp"
#include "cuse-device.hpp"
#include "devices/device-binds.hpp"
#include "devices/espi-device.hpp"
#include "devices/fuse-server.hpp"
#include "devices/mailbox-device.hpp"
#include "devices/register-attribute.hpp"
#include "event-loop.hpp"
#include "host/host-model.hpp"
#include "host/host-state-service.hpp"
#include "platform/event-log.hpp"
#include "signal-watch.hpp"

#include <memory>
#include <string>
#include <vector>

namespace sim
{

// On the emulated board, what the upstream kernel lacks and the host side
// of the platform, from the simulator's own device logic: the eSPI
// platform-reset device as a CUSE character device, the LPC mailbox as a
// FUSE file bound onto /dev/aspeed-mbox (CUSE passes no file position, and
// the service writes each register at its own offset), the LPC register
// attributes as a FUSE mount on their sysfs directory, the host state
// service on the system bus and the host model behind it. The virtual
// wires are QEMU's: the runner drives them from outside, so the model
// leaves them alone.
//
// With `floorMailbox`, a second mailbox like it is bound onto
// /dev/aspeed-mbox-floor, for the benchmark's floor server (see
// MailboxDevice).
//
// Control requests (velkorn-simctl --dir STATE_DIR) and the events file live
// in the state directory. Tells systemd it is ready once the devices exist,
// so that the service, ordered after it, finds them when its unit starts.
//
// The host it stands for runs on while the BMC's pieces restart: its host
// state service connects again after a restart of the bus, and what the
// host has set (its state, the LPC registers, the mailbox) is kept in the
// state directory at every change of the host's state and at the end, and
// taken up again by the next run.
class BoardHost
{
  public:
    // Throws when a device, the mount or the bus cannot be set up.
    BoardHost(const std::string& stateDir, const std::string& busAddress,
              bool floorMailbox);
    BoardHost(const BoardHost&) = delete;
    BoardHost& operator=(const BoardHost&) = delete;

    // Serves until SIGTERM or SIGINT (0), or until the mailbox cannot be
    // bound (1).
    int run();

  private:
    std::unique_ptr<FuseServer> mountRegisterFiles();
    std::unique_ptr<FuseServer> mountMailboxFiles();
    void addCommandTargets();
    void onMailboxBound(int status);
    void onDeviceReady();
    void restoreHost();
    void saveHost();
    std::string status() const;

    std::string stateDir;
    EventLoop loop;
    SignalWatch signals;
    EventLog events;
    std::vector<std::unique_ptr<RegisterAttribute>> registers;
    EspiDevice espi;
    MailboxDevice mailbox;
    // Null unless asked for.
    std::unique_ptr<MailboxDevice> floorMailbox;
    std::unique_ptr<FuseServer> registerFiles;
    std::unique_ptr<FuseServer> mailboxFiles;
    int devicesPending = 2;
    DeviceBinds mailboxBind;
    CuseDevice espiDevice;
    HostStateService hostState;
    // After hostState, which it drives: destroyed before it.
    HostModel hostModel;
    control::CommandTargets commands;
    ControlServer control;
    int exitCode = 0;
};

} // namespace sim
