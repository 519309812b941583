// The two eSPI virtual wires of the platform state: BIOS POST complete and
// the DIMM I3C switch, with the select lines the latter drives. No GPIO line
// is held between operations: each one looks its line up, requests it, and
// gives it up when its handle goes out of scope.

#include "lg2.hpp"
#include "log.hpp"
#include "platform-rules.hpp"
#include "platform-state-mgr.hpp"
#include "platform-state-timers.hpp"

#include <gpiod.hpp>

#include <iostream>
#include <string>

namespace
{

constexpr const char* postCompleteLineName = "VW_FM_BIOS_POST_CMPLT_N";
constexpr const char* dimmI3cSwitchLineName = "VW_DIMM_I3C_SWITCH";
constexpr const char* selCpu0LineName = "SEL_CPU0_I3C_DDR_SW";
constexpr const char* selCpu1LineName = "SEL_CPU1_I3C_DDR_SW";
constexpr const char* selectConsumer = "velkorn";

// The caller supplies the handle because the request lasts only as long as it does. On failure the
// handle is either empty or found but not requested, so only the return value tells whether the
// level was driven.
bool setGPIOOutput(const std::string& name, const int value,
                   gpiod::line& gpioLine)
{
    gpioLine = gpiod::find_line(name);
    if (!gpioLine)
    {
        lg2::error("Failed to find the {GPIO_NAME} line", "GPIO_NAME", name);
        return false;
    }
    try
    {
        // The level travels with the request as the initial output value, so the line takes it at
        // once and no separate set call follows.
        gpioLine.request(
            {selectConsumer, gpiod::line_request::DIRECTION_OUTPUT, 0}, value);
    }
    catch (const std::exception& e)
    {
        lg2::error("Failed to request {GPIO_NAME} output: {ERROR}", "GPIO_NAME",
                   name, "ERROR", std::string(e.what()));
        return false;
    }
    lg2::info("{GPIO_NAME} set to {GPIO_VALUE}", "GPIO_NAME", name,
              "GPIO_VALUE", value);
    return true;
}

void setGPIOSwitchI3cToBMC(int cpuId, bool value)
{
    // CPU 0 picks the first select line and any other id the second. A level of 1 routes the DIMMs
    // to the BMC, 0 to the BIOS.
    const char* lineName = cpuId == 0 ? selCpu0LineName : selCpu1LineName;
    gpiod::line line;
    if (!setGPIOOutput(lineName, value ? 1 : 0, line))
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

// Looks the wire up and requests it as an input; an empty line after
// writing the error record named by the wire when either step fails.
gpiod::line requestWire(const char* name, const char* notFound,
                        const char* notRequested)
{
    const std::string serviceName = "tressidor";
    gpiod::line wire = gpiod::find_line(name);
    if (!wire)
    {
        logging::log<logging::Level::err>(notFound);
        return wire;
    }
    try
    {
        // The trailing 0 is a default output level, which has no effect on an input.
        wire.request({serviceName, gpiod::line_request::DIRECTION_INPUT, 0}, 0);
    }
    catch (const std::exception&)
    {
        logging::log<logging::Level::err>(notRequested);
        // Returns a new empty handle instead of `wire`: a line that was found tests true even when
        // its request failed, and callers test only that.
        return {};
    }
    return wire;
}

void printTrace(const char* line)
{
    std::cout << line << std::endl;
}

} // namespace

// ---- POST complete ---------------------------------------------------------

void PlatformState::triggerPostComplete()
{
    // Until core BIOS is done the wire is not consulted and false is published. Afterwards
    // readPOSTComplete takes over, and it re-arms itself while the wire is still high.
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
    // Before the interface is initialized, the value stays in the member alone.
    if (pltStateIface->is_initialized())
    {
        pltStateIface->set_property("PostComplete", postComplete);
    }
}

void PlatformState::readPOSTComplete()
{
    gpiod::line vwFmBIOSPostCmplt =
        requestWire(postCompleteLineName,
                    "Failed to detect VW_FM_BIOS_POST_CMPLT_N vgpio line",
                    "Failed to request VW_FM_BIOS_POST_CMPLT_N vgpio pin");
    if (!vwFmBIOSPostCmplt)
    {
        // Keeps the last published value and arms no timer, so a wire that cannot be had ends this
        // polling chain.
        return;
    }
    // Active low: 0 means POST is complete.
    if (vwFmBIOSPostCmplt.get_value() == 0)
    {
        postComplete = true;
        logging::log<logging::Level::debug>(
            "PostComplete property is set to true");
        initializePostComplete();
        // Completion ends the polling: this path arms no timer.
        return;
    }
    logging::log<logging::Level::debug>(
        "VWGPIO BIOS POST completion pin is not set");
    postComplete = false;
    initializePostComplete();
    // Checked on every pass, so polling stops by itself once coreBiosDone drops. For example, a
    // wire at 1 with coreBiosDone true publishes false and is read again after pollIntervalSec.
    if (coreBiosDone)
    {
        armPoll(vwPollTimer, "vwpollTimer failed",
                [this] { readPOSTComplete(); });
    }
}

// ---- DIMM I3C switch
// ---------------------------------------------------------

void PlatformState::triggerDimmI3cSwitch()
{
    if (isPowerOn())
    {
        printTrace("readDimmI3cSwitch start");
        readDimmI3cSwitch();
        return;
    }
    printTrace("readDimmI3cSwitch stop");
    // Power-off resets just the property. i3cOnBMC and the select lines stay as they are, so the
    // first read after power-on decides from the last recorded position.
    dimmI3cSwitch = false;
    if (pltStateIface->is_initialized())
    {
        pltStateIface->set_property("dimmI3cSwitch", dimmI3cSwitch);
    }
}

void PlatformState::readDimmI3cSwitch()
{
    gpiod::line vwDimmI3cSwitch = requestWire(
        dimmI3cSwitchLineName, "Failed to detect VW_DIMM_I3C_SWITCH vgpio line",
        "Failed to request VW_DIMM_I3C_SWITCH vgpio pin");
    if (!vwDimmI3cSwitch)
    {
        return;
    }
    int wire = vwDimmI3cSwitch.get_value();
    // Active high, the reverse of the POST complete wire: 1 means set.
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
    // The decision takes the wire level and the recorded position. Both CPUs are switched
    // together, and i3cOnBMC is updated so that the next poll decides from the new position;
    // `none` leaves the lines and the record alone.
    switch (dimm_i3c::decide(wire, i3cOnBMC))
    {
    case dimm_i3c::Switch::toBmc:
        setGPIOSwitchI3cToBMC(0, true);
        setGPIOSwitchI3cToBMC(1, true);
        i3cOnBMC = true;
        break;
    case dimm_i3c::Switch::toBios:
        setGPIOSwitchI3cToBMC(0, false);
        setGPIOSwitchI3cToBMC(1, false);
        i3cOnBMC = false;
        break;
    case dimm_i3c::Switch::none:
        break;
    }
    if (pltStateIface->is_initialized())
    {
        pltStateIface->set_property("dimmI3cSwitch", dimmI3cSwitch);
    }
    // Unlike the POST complete poll, this one goes on after the wire is set, because the switch
    // can go either way while the host is on. Power-off ends it.
    if (isPowerOn())
    {
        armPoll(vwDimmPollTimer, "vwDimmPollTimer failed",
                [this] { readDimmI3cSwitch(); });
    }
}
