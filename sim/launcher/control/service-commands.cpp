/*
 * Starts, stops and restarts the platform's service and reports its state. status() returns its
 * text directly, while the other handlers answer through respond: start() before it returns,
 * stop() and restart() from a callback when a run has to end first. These three go through runs(),
 * which throws if there is no service or the platform is stopping.
 */
#include "control/service-commands.hpp"

#include "control/command-args.hpp"
#include "control/command-targets.hpp"

#include <array>
#include <stdexcept>

namespace sim::control::service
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
    // An exception becomes a failed reply, so that a restart, which gets here from the stop
    // callback, still answers its command.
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

} // namespace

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
    // There is no end to wait for, so the answer comes at once, and as a success.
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
    // The callback can run after this call has returned, so it holds copies of the runs and of
    // respond instead of the reference arguments. Inside the lambda, runs is that copy and not the
    // function.
    runs(targets).service.stop([runs = runs(targets), respond]
                               { respond(startRun(runs)); });
}

} // namespace sim::control::service
