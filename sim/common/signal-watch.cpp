/*
 * Delivers a set of signals as plain calls from the event loop: the constructor blocks them all,
 * then registers one source for each, and onSignal hands the number to the shared handler.
 */
#include "signal-watch.hpp"

#include "system-error.hpp"

#include <csignal>

namespace sim
{

SignalWatch::SignalWatch(EventLoop& loop, std::initializer_list<int> signals,
                         std::function<void(int)> signalHandler) :
    handler(std::move(signalHandler))
{
    // sd-event takes a signal only while it is blocked.
    sigset_t set;
    ::sigemptyset(&set);
    for (int signo : signals)
    {
        ::sigaddset(&set, signo);
    }
    // SIG_BLOCK adds to the mask, so signals blocked earlier stay blocked.
    if (::sigprocmask(SIG_BLOCK, &set, nullptr) < 0)
    {
        throwErrno("sigprocmask");
    }
    for (int signo : signals)
    {
        sd_event_source* source = nullptr;
        // `this` is the userdata, so the object must keep its address while its sources live.
        checkResult(
            sd_event_add_signal(loop.get(), &source, signo, onSignal, this),
            "sd_event_add_signal");
        sources.emplace_back(source);
    }
}

int SignalWatch::onSignal(sd_event_source* /*source*/,
                          const signalfd_siginfo* info, void* userdata)
{
    auto* self = static_cast<SignalWatch*>(userdata);
    self->handler(static_cast<int>(info->ssi_signo));
    return 0;
}

} // namespace sim
