#include "control/service-commands.hpp"

#include <stdexcept>

namespace sim
{

namespace
{

// Also the answer of a restart, which may come once the platform has begun
// to stop.
control::Reply startRun(const ServiceRuns& runs)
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

} // namespace

CommandTable::DeferredHandler serviceCommands(ServiceRuns runs)
{
    return [runs = std::move(runs)](CommandTable::Args args,
                                    const control::Respond& respond)
    {
        const std::string command = args.size() == 1 ? args[0] : "";
        if (command == "start")
        {
            respond(startRun(runs));
            return;
        }
        if (command != "stop" && command != "restart")
        {
            throw std::invalid_argument("usage: service start|stop|restart");
        }
        if (runs.platformStopping())
        {
            throw std::runtime_error("the platform is stopping");
        }
        if (command == "stop" && !runs.service.running())
        {
            respond({true, "not running\n"});
            return;
        }
        // Called at the run's end, by the service itself.
        runs.service.stop(
            [runs, command, respond]
            {
                respond(command == "stop" ? control::Reply{true, "stopped\n"}
                                          : startRun(runs));
            });
    };
}

} // namespace sim
