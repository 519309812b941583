/*
 * Joins the bus, GPIO and journal observers on one event loop into a single sink. report() stamps
 * bus and GPIO changes with the current time, while journal updates pass through with the time
 * they already carry.
 */
#include "platform-observer.hpp"

#include "state-dir.hpp"

namespace sim::observe
{

// Members initialize in declaration order: sink and runs must precede the observers that use them.
PlatformObserver::PlatformObserver(EventLoop& loop, const std::string& stateDir,
                                   JournalHistory journalHistory,
                                   Sink updates) :
    sink(std::move(updates)),
    runs(stateDir),
    gpio(loop, stateDir, [this](Change change) { report(std::move(change)); }),
    bus(loop, busAddress(stateDir),
        [this](Change change) { report(std::move(change)); }),
    journal(loop, state_dir::pathIn(stateDir, state_dir::journalDirectory),
            runs, journalHistory,
            [this](const Update& update) { sink(update); })
{
}

std::string PlatformObserver::busAddress(const std::string& stateDir)
{
    return "unix:path=" + state_dir::pathIn(stateDir, state_dir::busSocket);
}

void PlatformObserver::report(Change change)
{
    sink(Update{Clock::now(), std::move(change)});
}

} // namespace sim::observe
