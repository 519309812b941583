/*
 * Runs descriptor handlers and timers in the thread that calls run(). A round polls the watched
 * descriptors, calls the handlers of the ready ones and then runs the timers that are due, with
 * the earliest timer setting how long the poll may sleep. Handlers may change watches and timers
 * during a round, so both passes work from a snapshot and look an entry up again before calling
 * it.
 */
#include "event-loop.hpp"

#include "system-error.hpp"

#include <algorithm>
#include <vector>

namespace sim
{

void EventLoop::watch(int fd, short events, FdHandler handler)
{
    // A fresh generation even for the same fd, so that pollOnce() can tell this watch from the one
    // it replaces.
    watches_[fd] = Watch{nextGeneration_++, events, std::move(handler)};
}

void EventLoop::unwatch(int fd)
{
    watches_.erase(fd);
}

EventLoop::TimerId EventLoop::addTimer(Clock::time_point when,
                                       TimerHandler handler)
{
    auto id = nextTimerId_++;
    timers_.emplace(id, Timer{when, std::move(handler)});
    return id;
}

void EventLoop::cancelTimer(TimerId id)
{
    timers_.erase(id);
}

void EventLoop::run()
{
    stopped_ = false;
    while (!stopped_)
    {
        pollOnce();
        if (!stopped_)
        {
            runDueTimers();
        }
    }
}

void EventLoop::stop()
{
    stopped_ = true;
}

int EventLoop::pollTimeoutMs() const
{
    if (timers_.empty())
    {
        return -1;
    }
    auto earliest = std::min_element(timers_.begin(), timers_.end(),
                                     [](const auto& a, const auto& b)
                                     { return a.second.when < b.second.when; });
    // Rounded up: with 0.4 ms left, rounding down would give 0 and the loop would spin until the
    // timer is due.
    auto wait = std::chrono::ceil<std::chrono::milliseconds>(
        earliest->second.when - Clock::now());
    // An overdue timer gives a negative wait, which poll() would take as no limit; 0 makes it
    // return at once.
    return static_cast<int>(
        std::max<std::chrono::milliseconds::rep>(wait.count(), 0));
}

void EventLoop::runDueTimers()
{
    auto now = Clock::now();
    std::vector<TimerId> due;
    for (const auto& [id, timer] : timers_)
    {
        if (timer.when <= now)
        {
            due.push_back(id);
        }
    }
    for (auto id : due)
    {
        // An earlier handler may have cancelled this one.
        auto it = timers_.find(id);
        if (it == timers_.end() || stopped_)
        {
            continue;
        }
        auto handler = std::move(it->second.handler);
        // Erased before the call, so a timer runs once and its handler may change timers_ freely.
        timers_.erase(it);
        handler();
    }
}

void EventLoop::pollOnce()
{
    std::vector<pollfd> fds;
    std::vector<std::uint64_t> generations;
    for (const auto& [fd, watch] : watches_)
    {
        fds.push_back(pollfd{fd, watch.events, 0});
        generations.push_back(watch.generation);
    }
    if (::poll(fds.data(), fds.size(), pollTimeoutMs()) < 0)
    {
        if (errno == EINTR)
        {
            return;
        }
        throwErrno("poll");
    }
    for (size_t i = 0; i < fds.size() && !stopped_; ++i)
    {
        if (fds[i].revents == 0)
        {
            continue;
        }
        // The fd may have been unwatched, or closed and reused for a new
        // watch, by a handler that ran earlier in this round.
        auto it = watches_.find(fds[i].fd);
        if (it == watches_.end() || it->second.generation != generations[i])
        {
            continue;
        }
        // Copy: the handler may unwatch itself.
        auto handler = it->second.handler;
        handler(fds[i].revents);
    }
}

} // namespace sim
