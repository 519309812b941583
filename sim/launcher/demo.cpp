/*
 * Powers the simulated host on, prints how to reach the platform, and runs the live view as a
 * child process on the launcher's terminal. start() spawns the child and watches its pid
 * descriptor; the loop then reports its end to onViewerExit(), the one place that reaps it.
 * Whether that end is a finished stop or a failure depends on onStopped, which stop() fills in.
 */
#include "demo.hpp"

#include "control/command-dispatch.hpp"

#include <csignal>
#include <filesystem>
#include <iostream>
#include <unistd.h>

namespace sim
{

namespace
{

// The view gives the terminal back at once on SIGTERM; past this it is
// killed, so that stopping never hangs on it.
constexpr std::chrono::seconds viewerGrace(2);

// velkorn-simctl is built next to the launcher.
std::string controlToolPath()
{
    std::error_code error;
    // The link points at the running executable, so the path does not depend on the working
    // directory. If it cannot be read, the bare tool name is used.
    auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? "velkorn-simctl"
                 : (self.parent_path() / "velkorn-simctl").string();
}

} // namespace

// The loop and the command targets are kept by reference and must outlive the demo.
Demo::Demo(EventLoop& eventLoop, const control::CommandTargets& commandTargets,
           Platform demoPlatform, std::function<void(int)> viewFailed) :
    loop(eventLoop),
    commands(commandTargets), platform(std::move(demoPlatform)),
    onViewFailed(std::move(viewFailed))
{
}

Demo::~Demo()
{
    if (viewer)
    {
        loop.unwatch(viewer->pidFd());
    }
    // The timer's callback captures this, so one still pending must not outlive the demo.
    if (killTimer)
    {
        loop.cancelTimer(*killTimer);
    }
}

void Demo::start()
{
    powerHostOn();
    // Printed before the spawn, because the view takes over the same terminal.
    printBanner();
    std::vector<std::string> environment;
    // environ ends with a null pointer. The view gets a copy of every variable, TERM included if
    // it is set.
    for (char** variable = environ; *variable; ++variable)
    {
        environment.emplace_back(*variable);
    }
    // In the launcher's process group, the terminal's foreground one: the
    // view may change the terminal's settings, and Ctrl-C reaches it too.
    SpawnRequest request;
    request.argv = {controlToolPath(), "--dir", platform.dir, "view"};
    request.env = std::move(environment);
    request.stdinFd = STDIN_FILENO;
    request.stdoutFd = STDOUT_FILENO;
    request.stderrFd = STDERR_FILENO;
    // The watch needs the child's descriptor, so the spawn comes first. A pid descriptor stays
    // readable once its process has ended, so a view that fails at once is still noticed.
    viewer.emplace(ChildProcess::spawn(request));
    loop.watch(viewer->pidFd(), POLLIN, [this](short) { onViewerExit(); });
}

void Demo::stop(std::function<void()> stopped)
{
    // Also covers a start() that was never called or that threw before there was a child.
    if (!viewer || viewer->exited())
    {
        stopped();
        return;
    }
    // Must be set before the view's end is handled, or onViewerExit() would report the requested
    // end as a failure.
    onStopped = std::move(stopped);
    viewer->signal(SIGTERM);
    killTimer = loop.addTimer(EventLoop::Clock::now() + viewerGrace,
                              [this]
                              {
                                  // The timer has fired, so its id is dropped and onViewerExit()
                                  // does not try to cancel it. `stopped` still waits for the
                                  // child's exit after the SIGKILL.
                                  killTimer.reset();
                                  viewer->signal(SIGKILL);
                              });
}

void Demo::powerHostOn()
{
    // Uses the command dispatch with the words already split. A refusal is only printed, and
    // start() carries on with the host off.
    control::runCommand(
        commands, {"host", "transition", "On"},
        [](const control::Reply& reply)
        {
            if (reply.ok)
            {
                std::cout
                    << "velkorn-sim: powering the host on (host transition On)"
                    << std::endl;
            }
            else
            {
                std::cout
                    << "velkorn-sim: the host stays off; host transition On: "
                    << reply.output << std::flush;
            }
        });
}

void Demo::onViewerExit()
{
    // Always set: the watch that calls this goes away with the viewer.
    if (!viewer)
    {
        return;
    }
    // The descriptor of an ended process stays readable, so a watch left in place would keep
    // finding it ready.
    loop.unwatch(viewer->pidFd());
    if (killTimer)
    {
        // The view ended within its grace; the timer must not send SIGKILL to a child that has
        // been reaped.
        loop.cancelTimer(*killTimer);
        killTimer.reset();
    }
    int status = viewer->reap();
    if (onStopped)
    {
        // The exchange empties onStopped before the call, so it runs once. Nothing here touches
        // the demo afterwards, so the callback may destroy it.
        std::exchange(onStopped, {})();
        return;
    }
    // Until the platform stops, the view ends only when it fails.
    onViewFailed(status);
}

void Demo::printBanner() const
{
    const auto& address = platform.busAddress;
    const std::string busctl = "  busctl --address=" + address + " ";
    // The leading space joins this to the busctl verb in front. In the set-property line, y is the
    // D-Bus type code of a byte and 42 its value.
    const std::string mailbox = " xyz.openbmc_project.Velkorn"
                                " /xyz/openbmc_project/misc/mailbox/3"
                                " xyz.openbmc_project.Misc.Mailbox Value";
    const std::string simctl =
        "  " + controlToolPath() + " --dir " + platform.dir;
    std::cout << "velkorn-sim: platform ready in " << platform.dir
              << (platform.dirRemovedAtEnd
                      ? " (removed when it stops; --keep keeps it)"
                      : "")
              << "\n"
              << "  bus:  " << address << "\n"
              << "Try from another terminal:\n"
              << "  export DBUS_SYSTEM_BUS_ADDRESS=" << address << "\n"
              << busctl << "tree xyz.openbmc_project.Velkorn\n"
              << busctl << "set-property" << mailbox << " y 42\n"
              << busctl << "get-property" << mailbox << "\n"
              << busctl
              << "get-property xyz.openbmc_project.Velkorn"
                 " /xyz/openbmc_project/misc/platform_state"
                 " xyz.openbmc_project.State.Host.Misc CoreBiosDone\n"
              << simctl << " mbox get 3      (what the device holds)\n"
              << simctl << " host transition Off\n"
              << simctl << " watch           (one line per change)\n"
              << simctl << " --help\n"
              << "Ctrl-C stops everything.\n"
              << std::endl;
}

} // namespace sim
