/*
 * Plays the host's power sequences as a chain of timers on the event loop. request picks a
 * direction, startWalk selects the list of steps, armStep waits for the step at nextStep, and
 * onStepDue performs it and arms the next one until finishWalk settles the phase. A finished
 * power-on starts a second chain, armWrite and onWriteDue, which re-arms itself until the next
 * startWalk or the destructor cancels it. Both chains take their waits from delays, so setTiming
 * can move one that has already begun.
 */
#include "host/host-model.hpp"

#include "chip-layout.hpp"
#include "host/host-state-value.hpp"

#include <array>
#include <iostream>
#include <stdexcept>

namespace sim
{

namespace
{

using host_boot::Step;
using Clock = EventLoop::Clock;

// Steps run in this order. walk is a span over one of these two arrays and owns nothing, so they
// need static lifetime.
constexpr std::array<Step, 6> powerOnWalk = {
    Step::resetAssert,  Step::resetRelease, Step::coreBiosDone,
    Step::postComplete, Step::dimmSwitchOn, Step::dimmSwitchOff};
constexpr std::array<Step, 1> powerOffWalk = {Step::powerOff};

constexpr std::string_view postCompleteWire = "VW_FM_BIOS_POST_CMPLT_N";
constexpr std::string_view dimmSwitchWire = "VW_DIMM_I3C_SWITCH";
// Active low: 0 is POST complete.
constexpr int postCompleteLevel = 0;
constexpr int postPendingLevel = 1;
constexpr int dimmToBmcLevel = 1;
constexpr int dimmToBiosLevel = 0;
// sio_status bit 0: the core BIOS is done.
constexpr std::uint8_t coreBiosDoneBit = 1;

// PLTRST_N, as the eSPI device samples it: low holds the platform in reset.
constexpr char platformInReset = '0';
constexpr char platformOutOfReset = '1';

// Throws for an unknown name. Within a step that becomes a line on stderr, so a wrong name shows
// when its step runs, not at start.
const gpio::LineLayout& wireNamed(std::string_view name)
{
    auto location = gpio::findLine(name);
    if (!location)
    {
        throw std::logic_error("no GPIO line " + std::string(name));
    }
    return *location->layout;
}

// A timer handler must not end the launcher: a step that fails is reported
// and the walk goes on.
template <typename Body>
void reportingFailure(std::string_view what, Body&& body)
{
    try
    {
        body();
    }
    catch (const std::exception& e)
    {
        std::cerr << "velkorn-sim: host model: " << what << ": " << e.what()
                  << std::endl;
    }
}

} // namespace

// writes is sized from devices.mailbox, so devices must stay declared before writes in the class:
// members are built in that order. No timer is armed until the first request.
HostModel::HostModel(EventLoop& eventLoop, HostStateService& hostState,
                     EventLog& eventLog, HostDevices hostDevices) :
    loop(eventLoop),
    service(hostState), events(eventLog), devices(std::move(hostDevices)),
    writes(mailboxSize())
{
}

HostModel::~HostModel()
{
    // The timer handlers capture this, so none may be left in the loop.
    cancel(stepWait);
    cancel(writeWait);
}

void HostModel::request(host_state::Transition transition)
{
    switch (transition)
    {
    case host_state::Transition::on:
        if (!headingOn())
        {
            startWalk(Phase::walkingOn);
        }
        break;
    case host_state::Transition::off:
        if (phase == Phase::walkingOff)
        {
            // Of a reboot, the power-off under way is all that is left.
            onAfterOff = false;
        }
        else if (phase == Phase::walkingOn || !stateIs("Off"))
        {
            startWalk(Phase::walkingOff);
        }
        break;
    case host_state::Transition::reboot:
        startWalk(Phase::walkingOff);
        // startWalk clears onAfterOff, so it is set afterwards; the other way round the reboot
        // would stop at off.
        onAfterOff = true;
        break;
    }
}

void HostModel::setTiming(Step step, host_boot::Delay delay)
{
    // Comes first, since it throws for a delay out of range and then no wait has been touched.
    delays.set(step, delay);
    if (step == Step::mailboxWrite)
    {
        if (writing)
        {
            // The new delay counts from the old start: with 10 s begun 6 s ago, a change to 8 s
            // leaves 2 s, and one to 4 s is due at once. With the interval at zero there was no
            // wait, so it counts from now.
            auto began = writeWait ? writeWait->began : Clock::now();
            cancel(writeWait);
            armWrite(began);
        }
        return;
    }
    // stepWait is tested first because walk is empty before the first walk and nextStep is past
    // its end after a finished one.
    if (stepWait && walk[nextStep] == step)
    {
        auto began = stepWait->began;
        cancel(stepWait);
        armStep(began);
    }
}

std::string HostModel::describe() const
{
    auto next = [this]
    { return std::string(host_boot::stepName(walk[nextStep])); };
    switch (phase)
    {
    case Phase::idle:
        return "idle";
    case Phase::walkingOn:
        return "on-walk next " + next();
    case Phase::booted:
        return "booted";
    case Phase::walkingOff:
        return "off-walk next " + next() + (onAfterOff ? " then on" : "");
    case Phase::off:
        break;
    }
    return "off";
}

// On its way to running, or there: by the walk, or by the published state
// when no walk is under way (a manual 'host state' counts).
bool HostModel::headingOn() const
{
    switch (phase)
    {
    case Phase::walkingOn:
        return true;
    case Phase::walkingOff:
        return onAfterOff;
    case Phase::idle:
    case Phase::booted:
    case Phase::off:
        break;
    }
    return stateIs("Running");
}

bool HostModel::stateIs(std::string_view member) const
{
    return service.currentState() == host_state::expandHostState(member);
}

void HostModel::startWalk(Phase walking)
{
    // A timer left from the old walk would perform a step of the new one too early, so it goes
    // before walk and nextStep change.
    cancel(stepWait);
    stopWrites();
    onAfterOff = false;
    phase = walking;
    bool on = walking == Phase::walkingOn;
    walk = on ? std::span<const Step>(powerOnWalk)
              : std::span<const Step>(powerOffWalk);
    nextStep = 0;
    setState(on ? "TransitioningToRunning" : "TransitioningToOff");
    armStep(Clock::now());
}

void HostModel::armStep(Clock::time_point began)
{
    auto timer = loop.addTimer(began + delays.of(walk[nextStep]),
                               [this] { onStepDue(); });
    stepWait = Wait{timer, began};
}

void HostModel::onStepDue()
{
    // The timer has fired, so the wait is cleared without cancelTimer. The step is logged before
    // it is performed, which puts its line ahead of the events it causes and keeps it when the
    // step fails.
    stepWait.reset();
    auto step = walk[nextStep++];
    events.add("host-boot " + std::string(host_boot::stepName(step)));
    reportingFailure(host_boot::stepName(step), [&] { perform(step); });
    if (nextStep < walk.size())
    {
        // The next delay starts when this step is done, so with 2 s and 3 s the second step comes
        // 5 s after the start, plus the time the first one took.
        armStep(Clock::now());
    }
    else
    {
        finishWalk();
    }
}

void HostModel::perform(Step step)
{
    switch (step)
    {
    case Step::resetAssert:
        drivePlatformReset(true);
        return;
    case Step::resetRelease:
        drivePlatformReset(false);
        setState("Running");
        return;
    case Step::coreBiosDone:
        if (devices.coreBiosStatus)
        {
            devices.coreBiosStatus->set(coreBiosDoneBit);
        }
        return;
    case Step::postComplete:
        setWire(postCompleteWire, postCompleteLevel);
        return;
    case Step::dimmSwitchOn:
        setWire(dimmSwitchWire, dimmToBmcLevel);
        return;
    case Step::dimmSwitchOff:
        setWire(dimmSwitchWire, dimmToBiosLevel);
        return;
    case Step::powerOff:
        // Off is published last, when the reset and the wires already have their powered-off
        // levels.
        drivePlatformReset(true);
        setWire(postCompleteWire, postPendingLevel);
        setWire(dimmSwitchWire, dimmToBiosLevel);
        setState("Off");
        return;
    case Step::mailboxWrite:
        break;
    }
    throw std::logic_error("mailbox-write is no step of a walk");
}

void HostModel::finishWalk()
{
    if (phase == Phase::walkingOn)
    {
        phase = Phase::booted;
        events.add("host-boot booted");
        startWrites();
        return;
    }
    phase = Phase::off;
    events.add("host-boot off");
    if (onAfterOff)
    {
        startWalk(Phase::walkingOn);
    }
}

void HostModel::startWrites()
{
    writing = true;
    // Every boot writes the same sequence.
    writes = host_boot::HostWriteSequence(mailboxSize());
    armWrite(Clock::now());
}

void HostModel::armWrite(Clock::time_point began)
{
    auto interval = delays.of(Step::mailboxWrite);
    // Zero pauses the writes without ending them: writing stays true, so setTiming can start them
    // again later in the same boot.
    if (interval == host_boot::Delay::zero())
    {
        return;
    }
    auto timer = loop.addTimer(began + interval, [this] { onWriteDue(); });
    writeWait = Wait{timer, began};
}

void HostModel::onWriteDue()
{
    writeWait.reset();
    events.add("host-boot " +
               std::string(host_boot::stepName(Step::mailboxWrite)));
    // The sequence moves on even if the target device is absent: the event is logged and the value
    // dropped.
    auto write = writes.next();
    reportingFailure(
        "host write",
        [&]
        {
            using Target = host_boot::HostWrite::Target;
            if (write.target == Target::mailbox && devices.mailbox)
            {
                const MailboxRegisters::HostWrite change{write.reg,
                                                         write.value};
                devices.mailbox->hostWrite({&change, 1});
            }
            else if (write.target == Target::handshake && devices.handshake)
            {
                devices.handshake->set(write.value);
            }
        });
    armWrite(Clock::now());
}

void HostModel::stopWrites()
{
    cancel(writeWait);
    // With writing false, setTiming stores a new interval but arms nothing.
    writing = false;
}

std::size_t HostModel::mailboxSize() const
{
    return devices.mailbox ? devices.mailbox->registers().size() : 0;
}

void HostModel::cancel(std::optional<Wait>& wait)
{
    if (wait)
    {
        loop.cancelTimer(wait->timer);
        wait.reset();
    }
}

void HostModel::drivePlatformReset(bool asserted)
{
    if (devices.espi)
    {
        devices.espi->drive(asserted ? platformInReset : platformOutOfReset);
    }
}

void HostModel::setWire(std::string_view name, int level)
{
    if (devices.wires)
    {
        devices.wires->setLevel(wireNamed(name), level);
    }
}

void HostModel::setState(std::string_view member)
{
    service.setState(host_state::expandHostState(member));
}

} // namespace sim
