#include "observe-commands.hpp"

#include "control-client.hpp"
#include "event-loop.hpp"
#include "exit-status.hpp"
#include "journal-observer.hpp"
#include "key-input.hpp"
#include "live-state.hpp"
#include "platform-observer.hpp"
#include "screen-layout.hpp"
#include "service-runs.hpp"
#include "signal-watch.hpp"
#include "state-dir.hpp"
#include "terminal-controls.hpp"
#include "terminal-screen.hpp"
#include "update-line.hpp"

#include <csignal>
#include <filesystem>
#include <iostream>
#include <optional>
#include <system_error>
#include <unistd.h>

namespace sim::ctl
{

namespace
{

using namespace std::chrono_literals;

// Journal records watch shows at start, and the view keeps of each kind.
constexpr std::size_t journalHistory = 10;
// A tenth of a second between two redraws at most.
constexpr auto redrawInterval = 100ms;

bool isStop(const observe::Update& update)
{
    return std::holds_alternative<observe::Stopped>(update.change);
}

void reportStopped()
{
    std::cerr << "velkorn-simctl: the platform stopped\n";
}

// This program as the user can run it again from another terminal.
std::string thisProgram()
{
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? "velkorn-simctl" : path.string();
}

// The view's JournalRecords after the user's key.
observe::JournalRecords otherJournalRecords(observe::JournalRecords records)
{
    return records == observe::JournalRecords::withDebug
               ? observe::JournalRecords::infoAndAbove
               : observe::JournalRecords::withDebug;
}

// Redraws the terminal from the observed state: when it changed, and at
// most once per interval (changes in between wait for the next one). Takes
// the terminal over only once shown, so that a platform that cannot be
// observed leaves it alone.
class LiveView
{
  public:
    LiveView(EventLoop& eventLoop, observe::PlatformPlaces platform,
             bool takesKeys, TerminalControls terminalControls) :
        loop(eventLoop),
        places(std::move(platform)), settings{.keys = takesKeys},
        state(journalHistory), controls(std::move(terminalControls))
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

    void onKey(char key)
    {
        if (key == observe::debugKey)
        {
            settings.journal = otherJournalRecords(settings.journal);
            requestDraw();
        }
    }

    void show()
    {
        screen.emplace(STDOUT_FILENO, controls);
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
        screen->draw(observe::screenLines(state, places, settings, size));
        lastDraw = EventLoop::Clock::now();
    }

    EventLoop& loop;
    observe::PlatformPlaces places;
    observe::ViewSettings settings;
    observe::LiveState state;
    TerminalControls controls;
    std::optional<TerminalScreen> screen;
    EventLoop::Clock::time_point lastDraw;
    std::optional<EventLoop::TimerId> timer;
};

int viewOnTerminal(const std::string& dir, TerminalControls controls)
{
    control::requirePlatform(dir);
    EventLoop loop;
    const bool takesKeys = ::isatty(STDIN_FILENO) == 1;
    LiveView view(loop,
                  {.stateDir = dir,
                   .busAddress = observe::PlatformObserver::busAddress(dir),
                   .controlTool = thisProgram()},
                  takesKeys, std::move(controls));
    // Each ends the loop, so that the view gives the terminal back.
    SignalWatch signals(loop, {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGWINCH},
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
    // Every record so far: the view keeps the latest of each kind, which a
    // stream of debug records would push out of a short history.
    observe::PlatformObserver observer(loop, dir, std::nullopt,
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
    std::optional<KeyInput> keys;
    if (takesKeys)
    {
        keys.emplace(loop, STDIN_FILENO,
                     [&view](char key) { view.onKey(key); });
    }
    loop.run();
    view.hide();
    if (stopped)
    {
        reportStopped();
    }
    return exit_status::ok;
}

void printRecord(const observe::Update& update)
{
    if (const auto* entry = std::get_if<observe::JournalEntry>(&update.change))
    {
        std::cout << observe::journalRecordLine(update.time, *entry)
                  << std::endl;
    }
}

int followJournal(const std::string& dir)
{
    EventLoop loop;
    SignalWatch signals(loop, {SIGINT, SIGTERM}, [&](int) { loop.stop(); });
    bool stopped = false;
    // The whole platform, to learn when it goes away.
    observe::PlatformObserver observer(loop, dir, std::nullopt,
                                       [&](const observe::Update& update)
                                       {
                                           printRecord(update);
                                           if (isStop(update))
                                           {
                                               stopped = true;
                                               loop.stop();
                                           }
                                       });
    loop.run();
    if (stopped)
    {
        reportStopped();
    }
    return exit_status::ok;
}

} // namespace

int watchPlatform(const std::string& dir)
{
    control::requirePlatform(dir);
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
    // A terminal that terminfo cannot redraw in place gets plain lines, as
    // a pipe does.
    auto controls = ::isatty(STDOUT_FILENO) == 1
                        ? terminalControls(STDOUT_FILENO)
                        : std::nullopt;
    return controls ? viewOnTerminal(dir, std::move(*controls))
                    : watchPlatform(dir);
}

int printJournal(const std::string& dir, bool follow)
{
    if (follow)
    {
        return followJournal(dir);
    }
    // The observer reports the records so far as it opens the journal; the
    // loop it would follow them on never runs.
    EventLoop loop;
    observe::ServiceRuns runs(dir);
    observe::JournalObserver journal(
        loop, state_dir::pathIn(dir, state_dir::journalDirectory), runs,
        std::nullopt, printRecord);
    return exit_status::ok;
}

} // namespace sim::ctl
