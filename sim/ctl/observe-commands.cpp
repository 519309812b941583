#include "observe-commands.hpp"

#include "event-loop.hpp"
#include "exit-status.hpp"
#include "live-state.hpp"
#include "platform-observer.hpp"
#include "screen-layout.hpp"
#include "signal-watch.hpp"
#include "terminal-screen.hpp"
#include "update-line.hpp"

#include <csignal>
#include <iostream>
#include <optional>
#include <unistd.h>

namespace sim::ctl
{

namespace
{

using namespace std::chrono_literals;

// Journal records shown at start, and kept on the view's screen.
constexpr std::size_t journalHistory = 10;
// A tenth of a second between two redraws at most.
constexpr auto redrawInterval = 100ms;

bool isStop(const observe::Update& update)
{
    return std::holds_alternative<observe::Stopped>(update.change);
}

// Redraws the terminal from the observed state: when it changed, and at
// most once per interval (changes in between wait for the next one). Takes
// the terminal over only once shown, so that a platform that cannot be
// observed leaves it alone.
class LiveView
{
  public:
    LiveView(EventLoop& eventLoop, std::string address) :
        loop(eventLoop), busAddress(std::move(address)), state(journalHistory)
    {
    }

    ~LiveView()
    {
        if (timer)
        {
            loop.cancelTimer(*timer);
        }
    }

    LiveView(const LiveView&) = delete;
    LiveView& operator=(const LiveView&) = delete;

    void apply(const observe::Update& update)
    {
        state.apply(update);
        requestDraw();
    }

    void show()
    {
        screen.emplace(STDOUT_FILENO);
        draw();
    }

    // Gives the terminal back.
    void hide()
    {
        screen.reset();
    }

    void requestDraw()
    {
        if (!screen || timer)
        {
            return;
        }
        auto due = lastDraw + redrawInterval;
        if (EventLoop::Clock::now() >= due)
        {
            draw();
            return;
        }
        timer = loop.addTimer(due,
                              [this]
                              {
                                  timer.reset();
                                  draw();
                              });
    }

  private:
    void draw()
    {
        if (!screen)
        {
            return;
        }
        auto size = screen->size();
        // Nothing in the last column: a terminal that wraps there would
        // move the rest of the line's clearing onto the next.
        size.width = size.width > 1 ? size.width - 1 : size.width;
        screen->draw(observe::screenLines(state, busAddress, size));
        lastDraw = EventLoop::Clock::now();
    }

    EventLoop& loop;
    std::string busAddress;
    observe::LiveState state;
    std::optional<TerminalScreen> screen;
    EventLoop::Clock::time_point lastDraw;
    std::optional<EventLoop::TimerId> timer;
};

int viewOnTerminal(const std::string& dir)
{
    EventLoop loop;
    LiveView view(loop, observe::PlatformObserver::busAddress(dir));
    SignalWatch signals(loop, {SIGINT, SIGTERM, SIGWINCH},
                        [&](int signo)
                        {
                            if (signo == SIGWINCH)
                            {
                                view.requestDraw();
                            }
                            else
                            {
                                loop.stop();
                            }
                        });
    bool stopped = false;
    observe::PlatformObserver observer(loop, dir, journalHistory,
                                       [&](const observe::Update& update)
                                       {
                                           view.apply(update);
                                           if (isStop(update))
                                           {
                                               stopped = true;
                                               loop.stop();
                                           }
                                       });
    view.show();
    loop.run();
    view.hide();
    if (stopped)
    {
        std::cerr << "velkorn-simctl: the platform stopped\n";
    }
    return exit_status::ok;
}

} // namespace

int watchPlatform(const std::string& dir)
{
    EventLoop loop;
    SignalWatch signals(loop, {SIGINT, SIGTERM}, [&](int) { loop.stop(); });
    observe::PlatformObserver observer(loop, dir, journalHistory,
                                       [&](const observe::Update& update)
                                       {
                                           std::cout << updateLine(update)
                                                     << std::endl;
                                           if (isStop(update))
                                           {
                                               loop.stop();
                                           }
                                       });
    loop.run();
    return exit_status::ok;
}

int viewPlatform(const std::string& dir)
{
    return ::isatty(STDOUT_FILENO) ? viewOnTerminal(dir) : watchPlatform(dir);
}

} // namespace sim::ctl
