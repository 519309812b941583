#pragma once

#include "event-loop.hpp"

#include <functional>
#include <initializer_list>
#include <memory>
#include <vector>

namespace sim
{

// Delivers the given signals through sd-event on the loop. The signals stay
// blocked in the process; the launcher's children unblock them before exec.
class SignalWatch
{
  public:
    SignalWatch(EventLoop& loop, std::initializer_list<int> signals,
                std::function<void(int signo)> handler);
    SignalWatch(const SignalWatch&) = delete;
    SignalWatch& operator=(const SignalWatch&) = delete;

  private:
    static int onSignal(sd_event_source* source, const signalfd_siginfo* info,
                        void* userdata);

    std::function<void(int)> handler;
    std::vector<EventSourcePtr> sources;
};

} // namespace sim
