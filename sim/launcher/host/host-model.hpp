#pragma once

#include "devices/espi-device.hpp"
#include "devices/mailbox-device.hpp"
#include "devices/register-attribute.hpp"
#include "event-loop.hpp"
#include "host/boot-timings.hpp"
#include "host/host-state-service.hpp"
#include "host/host-transition.hpp"
#include "host/host-writes.hpp"
#include "line-state.hpp"
#include "platform/event-log.hpp"

#include <cstddef>
#include <optional>
#include <span>
#include <string>

namespace sim
{

// What the host model acts on. A device the platform was started without
// is null, and the model leaves out what it would have done to it.
struct HostDevices
{
    EspiDevice* espi;
    RegisterAttribute* coreBiosStatus; // sio_status
    RegisterAttribute* handshake;      // sio29_status
    MailboxDevice* mailbox;
    // The virtual wires; none where they are driven from outside the
    // model (QEMU's GPIO controller on the emulated board).
    std::optional<gpio::LineState> wires;
};

// The simulated host: walks its power-on and power-off on the launcher's
// loop, one timer per step, through the same operations as the control
// commands (so each step logs their usual events besides "host-boot
// STEP"), and writes the mailbox and the handshake now and then while it
// runs.
//
// Power-on: TransitioningToRunning, then reset-assert (PLTRST_N low, eSPI
// '0'), reset-release (PLTRST_N high, eSPI '1', Running), core-bios-done
// (sio_status 1), post-complete (VW_FM_BIOS_POST_CMPLT_N 0), dimm-switch-on
// and dimm-switch-off (VW_DIMM_I3C_SWITCH 1, then 0), "host-boot booted",
// and the host's writes every mailbox-write (each a "host-boot
// mailbox-write" and a mailbox host write or a new handshake value).
// Power-off: the writes stop, TransitioningToOff, then power-off (PLTRST_N
// low, eSPI '0', the POST wire 1, the DIMM wire 0, Off) and "host-boot
// off"; the SIO bit stays, the BMC clears it. Reboot: a power-off, then a
// power-on.
//
// A request for where the host is already heading changes nothing (an Off
// during a reboot's power-off only drops the power-on after it); any other
// cancels the rest of the walk under way and starts its own at once, from
// the platform as it is. Manual commands are never undone.
class HostModel
{
  public:
    HostModel(EventLoop& loop, HostStateService& service, EventLog& events,
              HostDevices devices);
    ~HostModel();
    HostModel(const HostModel&) = delete;
    HostModel& operator=(const HostModel&) = delete;

    void request(host_state::Transition transition);

    const host_boot::Timings& timings() const
    {
        return delays;
    }
    // A wait for this step that is under way (or for the next write) is
    // re-armed to end the new delay after it began: at once if that has
    // passed. Throws std::invalid_argument for a delay out of range.
    void setTiming(host_boot::Step step, host_boot::Delay delay);

    // "idle", "on-walk next STEP", "booted", "off-walk next STEP [then
    // on]" or "off", for the status command.
    std::string describe() const;

  private:
    enum class Phase
    {
        idle,
        walkingOn,
        booted,
        walkingOff,
        off,
    };

    // A pending timer, and when the delay it stands for began.
    struct Wait
    {
        EventLoop::TimerId timer;
        EventLoop::Clock::time_point began;
    };

    bool headingOn() const;
    bool stateIs(std::string_view member) const;
    void startWalk(Phase walking);
    void armStep(EventLoop::Clock::time_point began);
    void onStepDue();
    void perform(host_boot::Step step);
    void finishWalk();
    void startWrites();
    void armWrite(EventLoop::Clock::time_point began);
    void onWriteDue();
    void stopWrites();
    std::size_t mailboxSize() const;
    void cancel(std::optional<Wait>& wait);

    void drivePlatformReset(bool asserted);
    void setWire(std::string_view name, int level);
    void setState(std::string_view member);

    EventLoop& loop;
    HostStateService& service;
    EventLog& events;
    HostDevices devices;
    host_boot::Timings delays;

    Phase phase = Phase::idle;
    std::span<const host_boot::Step> walk;
    std::size_t nextStep = 0;
    // A reboot: the power-on follows the power-off under way.
    bool onAfterOff = false;
    std::optional<Wait> stepWait;

    // While the host is up it writes, whatever the interval.
    bool writing = false;
    host_boot::HostWriteSequence writes;
    std::optional<Wait> writeWait;
};

} // namespace sim
