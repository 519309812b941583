/*
 * Starts and stops the service through the platform's control commands and follows it through the
 * platform's event list. A start takes the pid and the exec stamp from events, then waits on a
 * StartupWatch for the name and the paths. Each step notes the length of the event list before it
 * acts, so events of earlier starts are not mistaken for new ones.
 */
#include "service-runner.hpp"

#include "bus-calls.hpp"
#include "stamp-line.hpp"

#include <csignal>
#include <stdexcept>

namespace bench
{
namespace
{

// Covers the first core-BIOS poll (one second) that platform_state waits
// for, and 4096 mailbox objects on a loaded machine.
constexpr std::chrono::seconds serviceStartDeadline(60);
constexpr std::chrono::seconds stopDeadline(30);

} // namespace

ServiceRunner::ServiceRunner(sim::Platform& platform, sim::BusClient& bus) :
    platform(platform), bus(bus)
{
}

StartTimes ServiceRunner::start(const std::vector<std::string>& paths)
{
    // The watch is set up before the service starts, so that no early announcement is missed.
    StartupWatch watch(bus, velkornName, paths);
    size_t from = platform.events().size();
    platform.ctl({"service", "start"});
    constexpr std::string_view startedPrefix = "service-started ";
    constexpr std::string_view stdoutPrefix = "stdout ";
    // The pid follows the prefix: "service-started 1234" gives 1234.
    servicePid = std::stoi(waitEventStarting(std::string(startedPrefix), from)
                               .substr(startedPrefix.size()));
    // Only the "stdout " part is cut off. "stdout exec-stamp 5000" becomes "exec-stamp 5000", the
    // form parseStampLine expects.
    auto exec = parseStampLine(
        waitEventStarting(std::string(stdoutPrefix) + std::string(stampPrefix),
                          from)
            .substr(stdoutPrefix.size()));
    if (!exec)
    {
        throw std::runtime_error("unreadable exec stamp of the service");
    }
    watch.wait(Clock::now() + serviceStartDeadline);
    // Times count from the exec stamp, not from the control command, so the launcher's own delay
    // is left out.
    return watch.since(*exec);
}

void ServiceRunner::stop()
{
    size_t from = platform.events().size();
    if (::kill(servicePid, SIGTERM) < 0)
    {
        throw std::runtime_error("the service is gone");
    }
    // The service may die from the signal or handle it and exit by itself; either event ends the
    // wait.
    platform.waitEvent(
        [](std::string_view event)
        { return event.starts_with("killed ") || event.starts_with("exit "); },
        stopDeadline, from);
    servicePid = -1;
}

std::string ServiceRunner::waitEventStarting(const std::string& prefix,
                                             size_t from)
{
    size_t index = platform.waitEvent(
        [&prefix](std::string_view event) { return event.starts_with(prefix); },
        std::chrono::duration_cast<std::chrono::milliseconds>(
            serviceStartDeadline),
        from);
    return platform.events().at(index);
}

} // namespace bench
