#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <poll.h>

namespace sim
{

// Single-threaded poll(2) loop: every fd of a simulator program (the
// launcher's FUSE session, children, pipes, sockets and signals; an
// observer's bus, journal and inotify) is served from here, so no handler
// ever runs concurrently with another.
class EventLoop
{
  public:
    using Clock = std::chrono::steady_clock;
    using FdHandler = std::function<void(short revents)>;
    using TimerHandler = std::function<void()>;
    using TimerId = std::uint64_t;

    // Replaces any earlier watch on the same fd.
    void watch(int fd, short events, FdHandler handler);
    void unwatch(int fd);

    TimerId addTimer(Clock::time_point when, TimerHandler handler);
    void cancelTimer(TimerId id);

    // Runs handlers until stop() is called from one of them.
    void run();
    void stop();

  private:
    struct Watch
    {
        std::uint64_t generation;
        short events;
        FdHandler handler;
    };
    struct Timer
    {
        Clock::time_point when;
        TimerHandler handler;
    };

    int pollTimeoutMs() const;
    void runDueTimers();
    void pollOnce();

    std::map<int, Watch> watches;
    std::map<TimerId, Timer> timers;
    std::uint64_t nextGeneration = 0;
    TimerId nextTimerId = 0;
    bool stopped = false;
};

} // namespace sim
