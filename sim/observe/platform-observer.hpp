#pragma once

#include "bus-observer.hpp"
#include "event-loop.hpp"
#include "gpio-observer.hpp"
#include "journal-observer.hpp"
#include "service-runs.hpp"
#include "update.hpp"

#include <cstddef>
#include <functional>
#include <string>

namespace sim::observe
{

// Observes a running platform from outside, given its state directory: the
// service's objects and the host's state on the bus, the service's journal
// records and the observed GPIO lines, all on one loop. Reports the state
// found at start (ending with Synced), then every change; Stopped when the
// platform goes away.
class PlatformObserver
{
  public:
    using Sink = std::function<void(const Update&)>;

    // Throws if the platform cannot be observed (not running, not a state
    // directory).
    PlatformObserver(EventLoop& loop, const std::string& stateDir,
                     JournalHistory journalHistory, Sink sink);

    // The bus address of the platform in `stateDir`.
    static std::string busAddress(const std::string& stateDir);

  private:
    void report(Change change);

    Sink sink;
    ServiceRuns runs;
    GpioObserver gpio;
    // The bus before the journal, whose history is reported as it is
    // constructed: whoever has seen a record has the platform observed
    // whole, and learns when it stops.
    BusObserver bus;
    JournalObserver journal;
};

} // namespace sim::observe
