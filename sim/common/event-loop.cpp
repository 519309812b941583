/*
 * Waits in poll for the watched descriptors and the earliest timer, then calls their handlers one
 * by one. Each round of run serves descriptors first and due timers second, and a stop from a
 * handler keeps further handlers from starting. Handlers may change watches and timers, so both
 * dispatchers work from a snapshot and look each entry up again before calling it.
 */
#include "event-loop.hpp"

#include "system-error.hpp"

#include <algorithm>
#include <vector>

namespace sim
{

void EventLoop::watch(int fd, short events, FdHandler handler)
{
    // A fresh generation tells this watch from an earlier one on the same fd number, which lets
    // pollOnce drop results meant for the earlier one.
    watches[fd] = Watch{nextGeneration++, events, std::move(handler)};
}

void EventLoop::unwatch(int fd)
{
    watches.erase(fd);
}

EventLoop::TimerId EventLoop::addTimer(Clock::time_point when,
                                       TimerHandler handler)
{
    auto id = nextTimerId++;
    timers.emplace(id, Timer{when, std::move(handler)});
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
        pollOnce();
        if (!stopped)
        {
            runDueTimers();
        }
    }
}

void EventLoop::stop()
{
    stopped = true;
}

int EventLoop::pollTimeoutMs() const
{
    if (timers.empty())
    {
        return -1;
    }
    auto earliest = std::min_element(timers.begin(), timers.end(),
                                     [](const auto& a, const auto& b)
                                     { return a.second.when < b.second.when; });
    // Rounded up: with 0.4 ms left, rounding down would give a timeout of 0 and spin until the
    // timer is due.
    auto wait = std::chrono::ceil<std::chrono::milliseconds>(
        earliest->second.when - Clock::now());
    return static_cast<int>(
        std::max<std::chrono::milliseconds::rep>(wait.count(), 0));
}

void EventLoop::runDueTimers()
{
    auto now = Clock::now();
    // Ids are collected first because handlers may change the map. Due timers run in the order
    // they were added, not by deadline, and one added meanwhile waits for the next round.
    std::vector<TimerId> due;
    for (const auto& [id, timer] : timers)
    {
        if (timer.when <= now)
        {
            due.push_back(id);
        }
    }
    for (auto id : due)
    {
        // An earlier handler may have cancelled this one.
        auto it = timers.find(id);
        if (it == timers.end() || stopped)
        {
            continue;
        }
        auto handler = std::move(it->second.handler);
        timers.erase(it);
        handler();
    }
}

void EventLoop::pollOnce()
{
    std::vector<pollfd> fds;
    std::vector<std::uint64_t> generations;
    for (const auto& [fd, watch] : watches)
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
    for (size_t i = 0; i < fds.size() && !stopped; ++i)
    {
        if (fds[i].revents == 0)
        {
            continue;
        }
        // The fd may have been unwatched, or closed and reused for a new
        // watch, by a handler that ran earlier in this round.
        auto it = watches.find(fds[i].fd);
        if (it == watches.end() || it->second.generation != generations[i])
        {
            continue;
        }
        // Copy: the handler may unwatch itself.
        auto handler = it->second.handler;
        handler(fds[i].revents);
    }
}

} // namespace sim
