#pragma once

#include "child-process.hpp"
#include "event-loop.hpp"
#include "unique-fd.hpp"

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>

namespace sim
{

// The real systemd-journald, run inside the platform with volatile storage
// and no rate limit. Readiness is its sd_notify READY=1 on a socket of ours.
// The control side may stop it (its sockets go too, so that senders find
// none), start it again on the same journal directory, and pause it.
class Journald
{
  public:
    // `onReady` runs from the loop once journald accepts records; `onExit`
    // if it exits unless stopped here.
    Journald(EventLoop& loop, std::string logPath,
             std::function<void()> onReady, std::function<void()> onExit);
    ~Journald();
    Journald(const Journald&) = delete;
    Journald& operator=(const Journald&) = delete;

    // Empty while stopped.
    std::optional<pid_t> pid() const;
    bool paused() const
    {
        return isPaused;
    }

    // Removes journald's sockets, then ends it: senders get ENOENT, and
    // what they sent before is read. Throws if it is stopped already.
    void stopAndRemoveSockets();
    // Starts it again after stopAndRemoveSockets() and returns once it
    // accepts records; throws if it is running or does not come up.
    void restart();
    // SIGSTOP, returning once it has stopped: it reads nothing, so its
    // sockets' queues fill and blocking senders block. Throws unless it
    // runs unpaused.
    void pause();
    // SIGCONT; throws unless paused.
    void resume();
    // Ends journald, paused or not (the platform's teardown); nothing if it
    // is stopped.
    void stop();

  private:
    // Returns the new journald's pidfd.
    int spawn();
    void onNotification();
    // Reads one notification; true if it says READY=1.
    bool receivedReady();
    void waitUntilReady(int pidFd);

    EventLoop& loop;
    std::string logPath;
    std::function<void()> onReady;
    std::function<void()> onExit;
    UniqueFd notifySocket;
    std::optional<ChildProcess> daemon;
    bool isPaused = false;
};

} // namespace sim
