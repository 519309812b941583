#pragma once

#include "event-loop.hpp"
#include "line-state.hpp"
#include "observed-lines.hpp"
#include "unique-fd.hpp"
#include "update.hpp"

#include <array>
#include <functional>
#include <optional>
#include <string>

namespace sim::observe
{

// Follows the observed GPIO lines' level files with inotify: reports each
// line's level at start, then every change.
class GpioObserver
{
  public:
    using Sink = std::function<void(Change)>;

    // Throws if the lines' state cannot be watched.
    GpioObserver(EventLoop& loop, const std::string& stateDir, Sink sink);
    ~GpioObserver();
    GpioObserver(const GpioObserver&) = delete;
    GpioObserver& operator=(const GpioObserver&) = delete;

  private:
    void onChange();
    void reportChangedLevels();

    EventLoop& loop;
    Sink sink;
    gpio::LineState lines;
    UniqueFd inotify;
    std::array<std::optional<int>, observedLines.size()> levels;
};

} // namespace sim::observe
