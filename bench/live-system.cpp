#include "live-system.hpp"

#include "bus-calls.hpp"
#include "unit-stamps.hpp"

#include <stdexcept>

namespace bench
{
namespace
{

constexpr const char* systemBus = "unix:path=/run/dbus/system_bus_socket";
// A board under QEMU starts a process in tenths of a second; the first
// core-BIOS poll that platform_state waits for comes a second later.
constexpr std::chrono::seconds startDeadline(60);

} // namespace

LiveSystem::LiveSystem(LiveUnits live) :
    Servers(live.mailboxRegisters), units(std::move(live)), bus(systemBus),
    systemd(bus)
{
    hostCommand(*this, {"host", "state", "Off"});
    hostCommand(*this, {"reg", "sio_status", "set", "0"});
    velkornPid = systemd.mainPid(units.service);
    if (velkornPid == 0)
    {
        throw std::runtime_error(units.service + " does not run");
    }
    floorMainPid = systemd.mainPid(units.floor);
    if (floorMainPid == 0)
    {
        restartFloor();
    }
}

StartTimes LiveSystem::restartService()
{
    return restart(units.service, velkornName, servicePaths(), velkornPid);
}

StartTimes LiveSystem::restartFloor()
{
    return restart(units.floor, floorName, floorPaths(), floorMainPid);
}

StartTimes LiveSystem::restart(const std::string& unit, const char* name,
                               const std::vector<std::string>& paths,
                               pid_t& pid)
{
    StartupWatch watch(bus, name, paths);
    UnitStamps stamps(unit);
    systemd.restart(unit);
    auto deadline = Clock::now() + startDeadline;
    // The bus first: its signals are timed as they are processed, and the
    // journal, busy with the new process's first records, can take longer
    // to hand over the stamp than the start itself takes. The stamp holds
    // its own time.
    watch.wait(deadline);
    auto exec = stamps.next(deadline);
    pid = systemd.mainPid(unit);
    return watch.since(exec);
}

} // namespace bench
