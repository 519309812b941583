#pragma once

#include "event-loop.hpp"
#include "unique-fd.hpp"

#include <functional>
#include <initializer_list>

namespace sim
{

// Delivers the given signals through a signalfd on the loop. The signals
// stay blocked in the process; the launcher's children unblock them before
// exec.
class SignalWatch
{
  public:
    SignalWatch(EventLoop& loop, std::initializer_list<int> signals,
                std::function<void(int signo)> handler);
    ~SignalWatch();
    SignalWatch(const SignalWatch&) = delete;
    SignalWatch& operator=(const SignalWatch&) = delete;

  private:
    void onReadable();

    EventLoop& loop;
    std::function<void(int)> handler;
    UniqueFd signalFd;
};

} // namespace sim
