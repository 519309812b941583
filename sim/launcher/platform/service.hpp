#pragma once

#include "child-process.hpp"
#include "event-loop.hpp"
#include "platform/event-log.hpp"
#include "platform/line-splitter.hpp"
#include "unique-fd.hpp"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace sim
{

// The service under test: started on request, its stdout turned into
// "stdout" events, the status it tells systemd into "service-status"
// events, its end into an "exit" or "killed" event. It runs in its own
// process group so that stopping it also stops what it started.
class Service
{
  public:
    using EventObserver = std::function<void(std::string_view event)>;

    Service(EventLoop& loop, EventLog& events, std::vector<std::string> command,
            std::vector<std::string> environment, std::string stderrPath);
    Service(const Service&) = delete;
    Service& operator=(const Service&) = delete;
    ~Service();

    // Throws if it is running or cannot be executed.
    void start();
    bool running() const
    {
        return process.has_value();
    }
    // "not started", "running <pid>", "exit <n>" or "killed <signo>".
    std::string state() const;
    // The last STATUS= the current or last run sent; "none" before it sent
    // one.
    const std::string& status() const
    {
        return lastStatus;
    }
    // Every pid the service has had, oldest first.
    const std::vector<pid_t>& pids() const
    {
        return startedPids;
    }
    // Also hands each event of the service to `observer` (the demo's
    // terminal).
    void observeEvents(EventObserver eventObserver)
    {
        observer = std::move(eventObserver);
    }
    // SIGTERM, then SIGKILL after a grace period; `stopped` runs once the
    // service is gone (at once if it is not running). Stops asked for while
    // one is under way wait for the same end; their callbacks run in the
    // order they were given.
    void stop(std::function<void()> stopped);

  private:
    // Logs every complete line available now; closes the pipe at EOF.
    void drainStdout();
    void closeStdout();
    void onExited();
    void onNotification();
    void record(const std::string& event);

    EventLoop& loop;
    EventLog& events;
    std::vector<std::string> command;
    std::vector<std::string> environment;
    std::string stderrPath;
    UniqueFd notifySocket;
    std::string lastStatus = "none";
    EventObserver observer;
    LineSplitter stdoutLines;
    UniqueFd stdoutPipe;
    std::optional<ChildProcess> process;
    std::vector<pid_t> startedPids;
    std::string lastEnd = "not started";
    std::optional<EventLoop::TimerId> killTimer;
    std::vector<std::function<void()>> onStopped;
};

} // namespace sim
