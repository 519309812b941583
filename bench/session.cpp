/*
 * Brings up a simulated platform with both servers on its bus and restarts either one on request,
 * returning the times of the new start. The service is handled by the ServiceRunner, the floor by
 * a FloorProcess that is replaced at each restart.
 */
#include "session.hpp"

#include "bus-calls.hpp"

namespace bench
{
namespace
{

constexpr std::chrono::seconds floorStartDeadline(60);

sim::PlatformOptions platformOptions(size_t mailboxRegisters,
                                     const std::string& service)
{
    sim::PlatformOptions options;
    options.serviceCommand = {service};
    // The ServiceRunner starts the service itself, so that its watch is in place first.
    options.startService = false;
    options.serviceWrapper = EXEC_STAMP_PATH;
    options.mailboxSize = mailboxRegisters;
    // The floor's own, of the same size: the service holds its mailbox.
    options.floorMailbox = true;
    return options;
}

} // namespace

Session::Session(size_t mailboxRegisters, const std::string& service) :
    Servers(mailboxRegisters),
    simulated(platformOptions(mailboxRegisters, service)),
    bus(simulated.busAddress()), runner(simulated, bus)
{
    runner.start(servicePaths());
    startFloor();
}

StartTimes Session::restartService()
{
    runner.stop();
    return runner.start(servicePaths());
}

StartTimes Session::restartFloor()
{
    // Destroy the old process object first; plain assignment in startFloor would create the new
    // one while the old still existed.
    floor.reset();
    return startFloor();
}

StartTimes Session::startFloor()
{
    StartupWatch watch(bus, floorName, floorPaths());
    floor = std::make_unique<FloorProcess>(simulated, mailboxRegisters());
    // One deadline covers both waits, so the exec stamp and the announcements share the 60
    // seconds.
    auto deadline = Clock::now() + floorStartDeadline;
    auto exec = floor->execTime(deadline);
    watch.wait(deadline);
    return watch.since(exec);
}

} // namespace bench
