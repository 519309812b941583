#pragma once

#include "child-process.hpp"
#include "control/command-targets.hpp"
#include "event-loop.hpp"

#include <functional>
#include <optional>
#include <string>

namespace sim
{

// velkorn-sim --demo once the platform is ready: powers the host on, shows
// how to reach the platform, then hands the terminal to the live view
// (velkorn-simctl view) until the platform stops.
class Demo
{
  public:
    struct Platform
    {
        std::string dir;
        bool dirRemovedAtEnd;
        std::string busAddress;
    };

    // `viewFailed` runs with the view's wait status if it ends before
    // stop() asked it to.
    Demo(EventLoop& loop, const control::CommandTargets& commands,
         Platform platform, std::function<void(int status)> viewFailed);
    ~Demo();
    Demo(const Demo&) = delete;
    Demo& operator=(const Demo&) = delete;

    // Throws if the view cannot be started.
    void start();
    // The view gives the terminal back first (SIGTERM, SIGKILL after a
    // grace); `stopped` runs once it has gone, at once if it has.
    void stop(std::function<void()> stopped);

  private:
    void powerHostOn();
    void printBanner() const;
    void onViewerExit();

    EventLoop& loop;
    const control::CommandTargets& commands;
    Platform platform;
    std::function<void(int)> onViewFailed;
    std::optional<ChildProcess> viewer;
    std::optional<EventLoop::TimerId> killTimer;
    std::function<void()> onStopped;
};

} // namespace sim
