#include "event-loop.hpp"

#include "system-error.hpp"

#include <utility>

namespace sim
{

EventLoop::EventLoop()
{
    sd_event* raw = nullptr;
    checkResult(sd_event_new(&raw), "sd_event_new");
    event.reset(raw);
}

// The sources go first: each holds a reference to the loop.
EventLoop::~EventLoop()
{
    watches.clear();
    timers.clear();
}

void EventLoop::watch(int fd, short events, FdHandler handler)
{
    auto found = watches.find(fd);
    if (found != watches.end())
    {
        // The same open fd, re-armed; a number closed and opened again
        // without an unwatch has lost its registration and starts anew.
        if (sd_event_source_set_io_events(found->second->source.get(),
                                          static_cast<uint16_t>(events)) >= 0)
        {
            found->second->handler = std::move(handler);
            return;
        }
        watches.erase(found);
    }
    auto watch = std::make_unique<Watch>(Watch{this, std::move(handler), {}});
    sd_event_source* source = nullptr;
    checkResult(sd_event_add_io(event.get(), &source, fd,
                                static_cast<uint16_t>(events), onIo,
                                watch.get()),
                "sd_event_add_io");
    watch->source.reset(source);
    watches.emplace(fd, std::move(watch));
}

void EventLoop::unwatch(int fd)
{
    watches.erase(fd);
}

EventLoop::TimerId EventLoop::addTimer(Clock::time_point when,
                                       TimerHandler handler)
{
    auto id = nextTimerId++;
    auto timer =
        std::make_unique<Timer>(Timer{this, id, std::move(handler), {}});
    // steady_clock is CLOCK_MONOTONIC; a time gone by fires at once.
    auto usec = std::chrono::duration_cast<std::chrono::microseconds>(
                    when.time_since_epoch())
                    .count();
    sd_event_source* source = nullptr;
    // Accurate to the microsecond: sd-event would otherwise delay a timer
    // by up to 250 ms to wake up fewer times.
    checkResult(sd_event_add_time(event.get(), &source, CLOCK_MONOTONIC,
                                  usec > 0 ? static_cast<uint64_t>(usec) : 0, 1,
                                  onTime, timer.get()),
                "sd_event_add_time");
    timer->source.reset(source);
    timers.emplace(id, std::move(timer));
    return id;
}

void EventLoop::cancelTimer(TimerId id)
{
    timers.erase(id);
}

void EventLoop::run()
{
    stopped = false;
    while (!stopped)
    {
        int r = sd_event_run(event.get(), UINT64_MAX);
        if (failure)
        {
            std::rethrow_exception(std::exchange(failure, nullptr));
        }
        checkResult(r, "sd_event_run");
    }
}

void EventLoop::stop()
{
    stopped = true;
}

int EventLoop::onIo(sd_event_source* /*source*/, int /*fd*/, uint32_t revents,
                    void* userdata)
{
    auto* watch = static_cast<Watch*>(userdata);
    // A copy: the handler may unwatch itself.
    auto handler = watch->handler;
    watch->loop->guarded([&handler, revents]
                         { handler(static_cast<short>(revents)); });
    return 0;
}

int EventLoop::onTime(sd_event_source* /*source*/, uint64_t /*usec*/,
                      void* userdata)
{
    auto* timer = static_cast<Timer*>(userdata);
    EventLoop* loop = timer->loop;
    auto handler = std::move(timer->handler);
    // One-shot: gone before its handler runs, which may add another.
    loop->timers.erase(timer->id);
    loop->guarded(handler);
    return 0;
}

void EventLoop::guarded(const std::function<void()>& handler)
{
    try
    {
        handler();
    }
    catch (...)
    {
        failure = std::current_exception();
        stopped = true;
    }
}

} // namespace sim
