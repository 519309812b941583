#pragma once

#include "child-process.hpp"
#include "event-loop.hpp"
#include "unique-fd.hpp"

#include <functional>
#include <string>

namespace sim
{

// The real systemd-journald, run inside the platform with volatile storage
// and no rate limit. Readiness is its sd_notify READY=1 on a socket of ours.
class Journald
{
  public:
    // `onReady` runs from the loop once journald accepts records.
    Journald(EventLoop& loop, const std::string& logPath,
             std::function<void()> onReady);
    ~Journald();
    Journald(const Journald&) = delete;
    Journald& operator=(const Journald&) = delete;

    const ChildProcess& process() const
    {
        return daemon;
    }
    void stop();

  private:
    void onNotification();

    EventLoop& loop;
    std::function<void()> onReady;
    UniqueFd notifySocket;
    ChildProcess daemon;
};

} // namespace sim
