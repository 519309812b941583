/*
 * Turns signals into ordinary event loop callbacks. The constructor blocks them, opens a signalfd
 * for the same set and watches it; when it becomes readable, onReadable passes each pending signal
 * number to the handler.
 */
#include "signal-watch.hpp"

#include "system-error.hpp"

#include <sys/signalfd.h>

#include <csignal>

namespace sim
{

SignalWatch::SignalWatch(EventLoop& eventLoop,
                         std::initializer_list<int> signals,
                         std::function<void(int)> signalHandler) :
    loop(eventLoop),
    handler(std::move(signalHandler))
{
    sigset_t set;
    ::sigemptyset(&set);
    for (int signo : signals)
    {
        ::sigaddset(&set, signo);
    }
    // Blocking comes first, since an unblocked signal would take its normal action instead of
    // waiting for the signalfd.
    if (::sigprocmask(SIG_BLOCK, &set, nullptr) < 0)
    {
        throwErrno("sigprocmask");
    }
    signalFd.reset(::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK));
    if (!signalFd)
    {
        throwErrno("signalfd");
    }
    loop.watch(signalFd.get(), POLLIN, [this](short) { onReadable(); });
}

SignalWatch::~SignalWatch()
{
    // The watch captured this, so it has to go before the object and its descriptor do.
    loop.unwatch(signalFd.get());
}

void SignalWatch::onReadable()
{
    signalfd_siginfo info;
    while (::read(signalFd.get(), &info, sizeof(info)) == sizeof(info))
    {
        handler(static_cast<int>(info.ssi_signo));
    }
}

} // namespace sim
