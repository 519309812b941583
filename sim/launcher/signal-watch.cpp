/*
 * Delivers chosen signals as ordinary calls from the event loop, by way of a signalfd. They are
 * blocked before the descriptor is made, since an unblocked signal would still take its normal
 * action.
 */
#include "signal-watch.hpp"

#include "system-error.hpp"

#include <sys/signalfd.h>

#include <signal.h>

namespace sim
{

SignalWatch::SignalWatch(EventLoop& loop, std::initializer_list<int> signals,
                         std::function<void(int)> handler) :
    loop_(loop),
    handler_(std::move(handler))
{
    sigset_t set;
    ::sigemptyset(&set);
    for (int signo : signals)
    {
        ::sigaddset(&set, signo);
    }
    if (::sigprocmask(SIG_BLOCK, &set, nullptr) < 0)
    {
        throwErrno("sigprocmask");
    }
    signalFd_.reset(::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK));
    if (!signalFd_)
    {
        throwErrno("signalfd");
    }
    loop_.watch(signalFd_.get(), POLLIN, [this](short) { onReadable(); });
}

SignalWatch::~SignalWatch()
{
    loop_.unwatch(signalFd_.get());
}

void SignalWatch::onReadable()
{
    signalfd_siginfo info;
    // The descriptor is non-blocking, so the loop ends once no signal is pending. Several standard
    // signals of the same number may arrive as one.
    while (::read(signalFd_.get(), &info, sizeof(info)) == sizeof(info))
    {
        handler_(static_cast<int>(info.ssi_signo));
    }
}

} // namespace sim
