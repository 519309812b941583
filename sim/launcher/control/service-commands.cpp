#include "control/service-commands.hpp"

#include "control/command-args.hpp"
#include "control/command-targets.hpp"

#include <array>
#include <stdexcept>

namespace sim::control::service_commands
{

namespace
{

const ServiceRuns& runs(const CommandTargets& targets)
{
    if (!targets.service)
    {
        throw std::invalid_argument("no service runs on this platform");
    }
    if (targets.service->platformStopping())
    {
        throw std::runtime_error("the platform is stopping");
    }
    return *targets.service;
}

// Also the answer of a restart, which may come once the platform has begun
// to stop.
Reply startRun(const ServiceRuns& runs)
{
    if (runs.platformStopping())
    {
        return {false, "the platform is stopping\n"};
    }
    try
    {
        runs.startRun();
    }
    catch (const std::exception& e)
    {
        return {false, std::string(e.what()) + "\n"};
    }
    return {true, "started " + runs.service.state() + "\n"};
}

std::string status(const CommandTargets& targets, const CommandArgs&)
{
    return targets.status();
}

void start(const CommandTargets& targets, const CommandArgs&,
           const Respond& respond)
{
    respond(startRun(runs(targets)));
}

void stop(const CommandTargets& targets, const CommandArgs&,
          const Respond& respond)
{
    auto& service = runs(targets).service;
    if (!service.running())
    {
        respond({true, "not running\n"});
        return;
    }
    // Called at the run's end, by the service itself.
    service.stop([respond] { respond({true, "stopped\n"}); });
}

void restart(const CommandTargets& targets, const CommandArgs&,
             const Respond& respond)
{
    runs(targets).service.stop([runs = runs(targets), respond]
                               { respond(startRun(runs)); });
}

constexpr auto entries = std::to_array<CommandEntry>({
    {Subject::status, "status",
     "The platform directory, the PIDs of the launcher, journald and "
     "dbus-daemon, the bus address, the service's state, the host state, "
     "whether the eSPI device is open, and every register's read text, one "
     "\"WHAT VALUE\" line each.",
     &status},
    {Subject::status, "service start",
     "Start the service (after velkorn-sim --no-service, or once it has "
     "exited) and print \"started running PID\".",
     nullptr, &start},
    {Subject::status, "service stop",
     "Stop the running service: SIGTERM, and SIGKILL if it has not ended "
     "after a grace of 5 s; returns once it has ended and prints "
     "\"stopped\", or \"not running\" (and succeeds) when no run of it is "
     "alive.",
     nullptr, &stop},
    {Subject::status, "service restart",
     "'service stop', then 'service start': prints \"started running PID\" "
     "of the new run.",
     nullptr, &restart},
});

} // namespace

} // namespace sim::control::service_commands

namespace sim::control
{

std::span<const CommandEntry> serviceCommands()
{
    return service_commands::entries;
}

} // namespace sim::control
