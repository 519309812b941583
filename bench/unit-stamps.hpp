#pragma once

// The exec stamps that a unit's process prints through exec-stamp, read
// from the journal, which takes the unit's standard output.

#include "bus-handles.hpp"
#include "clock.hpp"

#include <string>

namespace bench
{

class UnitStamps
{
  public:
    // Only stamps written from now on count.
    explicit UnitStamps(const std::string& unit);

    // The next stamp of the unit; throws std::runtime_error at the deadline.
    Clock::time_point next(Clock::time_point deadline);

  private:
    sim::JournalPtr journal;
};

} // namespace bench
