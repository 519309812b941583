#pragma once

#include "platform-state-mgr.hpp"
#include "utils.hpp"

#include <chrono>

// One second between two polls of any of the three platform-state polls.
constexpr int pollIntervalSec = 1;

template <typename Handler>
void PlatformState::armPoll(boost::asio::steady_timer& timer,
                            const char* channel, Handler handler)
{
    // Setting the expiry cancels a wait still pending on the timer.
    timer.expires_after(std::chrono::seconds(pollIntervalSec));
    timer.async_wait(
        [this, channel, handler = std::move(handler),
         alive = std::weak_ptr<bool>(lifetime)](
            const boost::system::error_code& ec) mutable
        {
            if (alive.expired() || ec == boost::asio::error::operation_aborted)
            {
                return;
            }
            if (ec)
            {
                channelAbort(io, channel, ec);
                return;
            }
            handler();
        });
}
