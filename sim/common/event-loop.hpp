#pragma once

#include "bus-handles.hpp"

#include <systemd/sd-event.h>

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <poll.h>

namespace sim
{

// The one loop of a simulator program, sd-event's: every fd (the
// launcher's FUSE session, children, pipes, sockets and signals; an
// observer's bus, journal and inotify) and every timer is served from it,
// so no handler ever runs concurrently with another. This class only holds
// the sources and lets handlers be std::functions.
class EventLoop
{
  public:
    using Clock = std::chrono::steady_clock;
    using FdHandler = std::function<void(short revents)>;
    using TimerHandler = std::function<void()>;
    using TimerId = std::uint64_t;

    EventLoop();
    ~EventLoop();
    EventLoop(const EventLoop&) = delete;
    EventLoop& operator=(const EventLoop&) = delete;

    // `events` as for poll(2); replaces any earlier watch on the same fd.
    void watch(int fd, short events, FdHandler handler);
    void unwatch(int fd);

    TimerId addTimer(Clock::time_point when, TimerHandler handler);
    void cancelTimer(TimerId id);

    // Runs handlers until stop() is called from one of them. An exception
    // that leaves a handler stops the loop and leaves run() here, never
    // through sd-event's C frames.
    void run();
    void stop();

    sd_event* get() const
    {
        return event.get();
    }

  private:
    using SourcePtr = EventSourcePtr;

    struct Watch
    {
        EventLoop* loop;
        FdHandler handler;
        SourcePtr source;
    };
    struct Timer
    {
        EventLoop* loop;
        TimerId id;
        TimerHandler handler;
        SourcePtr source;
    };

    static int onIo(sd_event_source* source, int fd, uint32_t revents,
                    void* userdata);
    static int onTime(sd_event_source* source, uint64_t usec, void* userdata);
    // Runs `handler`, keeping what it throws for run().
    void guarded(const std::function<void()>& handler);

    EventPtr event;
    // Stable addresses: each is its source's userdata.
    std::map<int, std::unique_ptr<Watch>> watches;
    std::map<TimerId, std::unique_ptr<Timer>> timers;
    TimerId nextTimerId = 0;
    bool stopped = false;
    std::exception_ptr failure;
};

} // namespace sim
