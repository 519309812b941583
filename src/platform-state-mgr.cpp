#include "platform-state-mgr.hpp"

#include "channel-abort.hpp"
#include "gpio-lines.hpp"
#include "host-state.hpp"
#include "lg2.hpp"
#include "log.hpp"
#include "platform-rules.hpp"

#include <boost/asio/read.hpp>

#include <chrono>
#include <fcntl.h>
#include <iostream>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <utility>

namespace
{

constexpr const char* platformStatePath =
    "/xyz/openbmc_project/misc/platform_state";
constexpr const char* platformStateIntf = "xyz.openbmc_project.State.Host.Misc";
constexpr uint8_t eSpiResetReport = '1';
constexpr unsigned int sioStatusClearBit = 1;
// One second between two polls of any of the three platform-state polls.
constexpr int pollIntervalSec = 1;
void setGPIOSwitchI3cToBMC(int cpuId, gpio_lines::NamedLine& selectLine,
                           bool value)
{
    gpio_lines::Line line = selectLine.requestOutput(value ? 1 : 0);
    if (!line)
    {
        lg2::error("Setting I3CSwitch GPIO failed");
        return;
    }
    if (value)
    {
        lg2::info("Switch CPU{CPU_ID} dimm I3C to BMC", "CPU_ID", cpuId);
    }
    else
    {
        lg2::info("Switch CPU{CPU_ID} dimm I3C to BIOS", "CPU_ID", cpuId);
    }
    // Gives up the output request; the line keeps its level.
    line.reset();
}

// Whether the last instance of the service left the DIMM I3C buses with the
// BMC: the select lines keep the level last driven across a restart, while
// at a first boot nothing has driven them. An input that reads 1 (a pull-up
// before anything made the pin an output) does not count, or the buses
// would never be handed to the BMC.
bool selectLinesOnBmc(std::vector<gpio_lines::NamedLine>& lines)
{
    // Each looked at, whatever the first shows, so that every start does
    // the same on the lines.
    bool onBmc = true;
    for (auto& line : lines)
    {
        onBmc = line.drivenLevel() == 1 && onBmc;
    }
    return onBmc;
}

// Each select line, CPU 0 first.
void switchI3cToBmc(std::vector<gpio_lines::NamedLine>& lines, bool value)
{
    for (size_t cpu = 0; cpu < lines.size(); ++cpu)
    {
        setGPIOSwitchI3cToBMC(static_cast<int>(cpu), lines[cpu], value);
    }
}

void printTrace(const char* line)
{
    std::cout << line << std::endl;
}

} // namespace

namespace properties
{
constexpr const char* interface = "org.freedesktop.DBus.Properties";
constexpr const char* get = "Get";
} // namespace properties

// Arms a single wait; a handler that wants to go on polling has to call this again. Cancelled
// waits end silently, while any other timer error stops the service.
template <typename Handler>
void PlatformState::armPoll(boost::asio::steady_timer& timer,
                            const char* channel, Handler handler)
{
    // Setting the expiry cancels a wait still pending on the timer.
    timer.expires_after(std::chrono::seconds(pollIntervalSec));
    timer.async_wait(
        [this, channel, handler = std::move(handler),
         alive = std::weak_ptr<bool>(lifetime)](
            const boost::system::error_code& ec) mutable
        {
            // The lifetime test comes first, because the lines below use `this`.
            if (alive.expired() || ec == boost::asio::error::operation_aborted)
            {
                return;
            }
            if (ec)
            {
                channelAbort(io, channel, ec);
                return;
            }
            handler();
        });
}

PlatformState::PlatformState(boost::asio::io_context& ioService,
                             dbus::ObjectServer& srv,
                             std::shared_ptr<dbus::Connection>& connection,
                             platform_config::Config config) :
    wiring(std::move(config)),
    postCompleteWire(wiring.postCompleteLine),
    dimmSwitchWire(wiring.dimmSwitchLine),
    selectLines(wiring.dimmSelectLines.begin(), wiring.dimmSelectLines.end()),
    io(ioService), server(srv), conn(connection), pollTimer(ioService),
    vwPollTimer(ioService), vwDimmPollTimer(ioService)
{
    pltStateIface = server.add_interface(platformStatePath, platformStateIntf);
    try
    {
        eSpiInit();
        sioStatusInit();
        i3cOnBMC = selectLinesOnBmc(selectLines);
        triggerPostComplete();
        triggerDimmI3cSwitch();
    }
    catch (...)
    {
        // Never initialised, so never on the bus; drop the server's copy.
        server.remove_interface(pltStateIface);
        throw;
    }
}

// Called by whichever of the eSPI and SIO sides reports first, and again by the other; the second
// call registers. PostComplete and dimmI3cSwitch are not waited for and go out with the value they
// hold at that moment.
void PlatformState::checkAndRegisterPltState()
{
    bool allInitialized =
        eSpiPlatformResetInitialized && coreBiosDoneInitialized;
    if (!allInitialized || pltStateIface->is_initialized())
    {
        return;
    }
    pltStateIface->register_property("ESpiPlatformReset", eSpiReset);
    pltStateIface->register_property("CoreBiosDone", coreBiosDone);
    pltStateIface->register_property("PostComplete", postComplete);
    pltStateIface->register_property("dimmI3cSwitch", dimmI3cSwitch);
    // InterfacesAdded carries the four values; no PropertiesChanged.
    pltStateIface->initialize(true);
}

// ---- eSPI platform reset -------------------------------------------------

void PlatformState::eSpiInit()
{
    eSpiFd =
        ::open(wiring.espiDevice.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (eSpiFd < 0)
    {
        throw std::runtime_error("Couldn't open eSPI dev");
    }
    try
    {
        // From here on the stream owns the descriptor and closes it.
        eSpiDev =
            std::make_unique<boost::asio::posix::stream_descriptor>(io, eSpiFd);
    }
    catch (...)
    {
        ::close(eSpiFd);
        eSpiFd = -1;
        throw;
    }
    asyncReadeSpi();
}

void PlatformState::asyncReadeSpi()
{
    // Completes only when a whole message of eSpiMessageSize bytes is in or the read fails, so
    // onESpiRead does not see a partial one.
    boost::asio::async_read(
        *eSpiDev, boost::asio::buffer(eSpiBuffer),
        boost::asio::transfer_exactly(eSpiMessageSize),
        [this, alive = std::weak_ptr<bool>(lifetime)](
            const boost::system::error_code& ec, size_t length)
        {
            if (alive.expired())
            {
                return;
            }
            onESpiRead(ec, length);
        });
}

void PlatformState::onESpiRead(const boost::system::error_code& ec,
                               size_t length)
{
    if (ec || length == 0)
    {
        // End of file arrives as an error too.
        channelAbort(io, "Failed to read eSPI", ec);
        return;
    }
    if (eSpiBuffer[0] == eSpiResetReport)
    {
        eSpiReset = true;
        logging::log<logging::Level::info>("ESpiPlatformReset");
        // A reset after BIOS done means a new boot. The status is cleared before the poll
        // restarts, so that the old done bit is not taken for the new boot's. CoreBiosDone itself
        // stays true until that poll runs, a second later.
        if (coreBiosDone)
        {
            sioStatusClear();
            restartPollTimer();
        }
    }
    else
    {
        eSpiReset = false;
        logging::log<logging::Level::info>("!ESpiPlatformReset");
    }
    // Once the object is on the bus a new value goes out as a property update. Before that it is
    // only noted as present, which may complete the registration.
    if (pltStateIface->is_initialized())
    {
        pltStateIface->set_property("ESpiPlatformReset", eSpiReset);
    }
    else
    {
        eSpiPlatformResetInitialized = true;
        checkAndRegisterPltState();
    }
    // Continues the chain of reads; it comes last because the new read reuses eSpiBuffer.
    asyncReadeSpi();
}

// ---- host power ------------------------------------------------------------

void PlatformState::setupPowerMatch()
{
    if (powerMatch)
    {
        return;
    }
    // Before the subscription: its signals then come after the owner is
    // known.
    hostStateOwner =
        std::make_unique<dbus::NameOwner>(*conn, wiring.hostStateService);
    const std::string rule =
        "type='signal',sender='" + wiring.hostStateService + "',interface='" +
        properties::interface + "',path='" + wiring.hostStatePath + "',arg0='" +
        host_state::interface + "'";
    powerMatch = std::make_unique<dbus::Match>(
        *conn, rule,
        [this](dbus::Message& message) { onHostStateChanged(message); });

    conn->async_method_call(
        [this, alive = std::weak_ptr<bool>(lifetime)](
            const boost::system::error_code& ec,
            const host_state::StateValue& state)
        {
            if (!alive.expired())
            {
                onHostState(ec, state);
            }
        },
        wiring.hostStateService.c_str(), wiring.hostStatePath.c_str(),
        properties::interface, properties::get, host_state::interface,
        host_state::property);
}

// Gives the last known state without asking the bus. Calling it before setupPowerMatch is an error
// in the order of calls, and throws.
bool PlatformState::isPowerOn()
{
    if (!powerMatch)
    {
        throw std::runtime_error("Power Match Not Created");
    }
    return powerStatusOn;
}

void PlatformState::onHostState(const boost::system::error_code& ec,
                                const host_state::StateValue& state)
{
    if (ec)
    {
        return;
    }
    powerStatusOn = power::isRunning(std::get<std::string>(state));
    restartPollTimer();
    // A start while the host runs (a restart of the service, or of the bus)
    // reads the wire now, as a power-on would: waiting for the host's next
    // change would leave the buses where the last run put them, and a
    // power-off would then not hand them back. A change signalled before
    // this answer has already done so.
    if (powerStatusOn && !hostStateSignalled)
    {
        triggerDimmI3cSwitch();
    }
}

void PlatformState::onHostStateChanged(dbus::Message& message)
{
    // The rule names the host state service, but only its current owner's
    // word counts, whatever the subscription may come to select: sd-bus
    // delivers a signal sent straight to us without checking its sender.
    if (message.get_sender() != hostStateOwner->get())
    {
        return;
    }
    std::optional<std::string> state = host_state::changedState(message);
    if (!state)
    {
        return;
    }
    powerStatusOn = power::isRunning(*state);
    hostStateSignalled = true;
    restartPollTimer();
    triggerDimmI3cSwitch();
}

// ---- core BIOS done ---------------------------------------------------------

void PlatformState::sioStatusInit()
{
    deviceFile.open(wiring.sioStatusFile);
    setupPowerMatch();
}

uint8_t PlatformState::sioStatusRead()
{
    return static_cast<uint8_t>(deviceFile.read());
}

void PlatformState::sioStatusClear()
{
    deviceFile.write(sioStatusClearBit);
    logging::log<logging::Level::info>("SIO status register cleared");
}

void PlatformState::detectCoreBiosDone()
{
    armPoll(pollTimer, "pollTimer failed", [this] { onPollTimer(); });
}

// Begins a new boot wait: the count starts at 0 again, so earlier polls do not use up the time
// allowed, and the first poll comes a full interval later.
void PlatformState::restartPollTimer()
{
    pollCount = 0;
    pollTimer.cancel();
    detectCoreBiosDone();
}

// One step of the BIOS wait. It arms the timer again only while the answer is notYet; after done,
// a timeout or power off the poll rests until restartPollTimer is called.
void PlatformState::onPollTimer()
{
    if (!isPowerOn())
    {
        sioStatusClear();
        coreBiosDone = false;
        logging::log<logging::Level::info>(
            "PowerStatus = off, setting CoreBiosDone = false");
    }
    else
    {
        uint8_t sioStatus = 0;
        try
        {
            sioStatus = sioStatusRead();
        }
        catch (const std::exception& e)
        {
            // The register can no longer be trusted: end the service the
            // way a failed channel does.
            logging::log<logging::Level::err>(e.what());
            io.stop();
            // Leaves CoreBiosDone and the bus as they were, since no valid status was read.
            return;
        }
        // judge also advances pollCount. With one poll a second the count stands for seconds
        // waited, which is why it can be compared with a limit in seconds.
        switch (core_bios::judge(sioStatus, pollCount))
        {
        case core_bios::PollResult::done:
            coreBiosDone = true;
            logging::log<logging::Level::info>("Received CoreBiosDone = true");
            break;
        case core_bios::PollResult::timedOut:
            // A timeout is reported like a finished BIOS, so the POST line gets read in this case
            // too.
            coreBiosDone = true;
            logging::log<logging::Level::info>(
                "maxBiosBootWaitTimeSec exceeded, setting CoreBiosDone = true");
            break;
        case core_bios::PollResult::notYet:
            coreBiosDone = false;
            detectCoreBiosDone();
            break;
        }
    }
    if (pltStateIface->is_initialized())
    {
        pltStateIface->set_property("CoreBiosDone", coreBiosDone);
    }
    else
    {
        coreBiosDoneInitialized = true;
        checkAndRegisterPltState();
    }
    // Comes after coreBiosDone has its new value, which decides between reading the POST line and
    // reporting false.
    triggerPostComplete();
}

// ---- POST complete ---------------------------------------------------------

void PlatformState::triggerPostComplete()
{
    if (coreBiosDone)
    {
        readPOSTComplete();
        return;
    }
    postComplete = false;
    initializePostComplete();
}

void PlatformState::initializePostComplete()
{
    // Before publication the registration takes the member's value.
    pltStateIface->set_property("PostComplete", postComplete);
}

void PlatformState::readPOSTComplete()
{
    gpio_lines::Line vwFmBIOSPostCmplt = postCompleteWire.requestInput();
    if (!vwFmBIOSPostCmplt)
    {
        return;
    }
    // Active low: 0 means POST is complete.
    if (gpio_lines::valueOf(vwFmBIOSPostCmplt) == 0)
    {
        postComplete = true;
        logging::log<logging::Level::debug>(
            "PostComplete property is set to true");
        initializePostComplete();
        return;
    }
    logging::log<logging::Level::debug>(
        "VWGPIO BIOS POST completion pin is not set");
    postComplete = false;
    initializePostComplete();
    if (coreBiosDone)
    {
        armPoll(vwPollTimer, "vwpollTimer failed",
                [this] { readPOSTComplete(); });
    }
}

// ---- DIMM I3C switch ------------------------------------------------------

void PlatformState::triggerDimmI3cSwitch()
{
    if (isPowerOn())
    {
        printTrace("readDimmI3cSwitch start");
        readDimmI3cSwitch();
        return;
    }
    printTrace("readDimmI3cSwitch stop");
    dimmI3cSwitch = false;
    // Before publication the registration takes the member's value.
    pltStateIface->set_property("dimmI3cSwitch", dimmI3cSwitch);
}

void PlatformState::readDimmI3cSwitch()
{
    gpio_lines::Line vwDimmI3cSwitch = dimmSwitchWire.requestInput();
    if (!vwDimmI3cSwitch)
    {
        return;
    }
    int wire = gpio_lines::valueOf(vwDimmI3cSwitch);
    dimmI3cSwitch = wire == 1;
    if (dimmI3cSwitch)
    {
        logging::log<logging::Level::debug>(
            "dimmI3cSwitch property is set to true");
    }
    else
    {
        logging::log<logging::Level::debug>(
            "VWGPIO dimmI3cSwitch pin is not set");
    }
    switch (dimm_i3c::decide(wire, i3cOnBMC))
    {
    case dimm_i3c::Switch::toBmc:
        switchI3cToBmc(selectLines, true);
        i3cOnBMC = true;
        break;
    case dimm_i3c::Switch::toBios:
        switchI3cToBmc(selectLines, false);
        i3cOnBMC = false;
        break;
    case dimm_i3c::Switch::none:
        break;
    }
    pltStateIface->set_property("dimmI3cSwitch", dimmI3cSwitch);
    if (isPowerOn())
    {
        armPoll(vwDimmPollTimer, "vwDimmPollTimer failed",
                [this] { readDimmI3cSwitch(); });
    }
}
