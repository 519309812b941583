#pragma once

#include "chip-layout.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace sim::gpio
{

// The lines' state in the platform's state directory, read afresh on every
// call so that a change a test makes shows at the next operation:
//   gpio/LINE/level   "0\n" or "1\n"; missing: the line's initial level
//   gpio/LINE/absent  exists: the line has no name, so no lookup finds it
//   gpio/LINE/name    the name the line is presented with instead of LINE,
//                     as on a board that names its lines otherwise
//   gpio/LINE/held    exists: another consumer, named inside, holds the line
//   gpio/LINE/direction "input\n" or "output\n"; missing: the layout's
//                     (a line the BMC drives can be made an input: a pin
//                     the BMC's GPIO set-up has not made an output yet)
// (unnamed lines have none: they stay at their initial level and free).
// All I/O goes through the real C library functions, so the preload can use
// it too. Failures throw std::system_error.
class LineState
{
  public:
    explicit LineState(const std::string& stateDir);

    // Every named line back to its initial level, present and free.
    void reset() const;

    int level(const LineLayout& line) const;
    // Replaces the level file at once (write aside, then rename), so no
    // reader ever sees it half written.
    void setLevel(const LineLayout& line, int level) const;
    // What the line is now; the kernel keeps it after a request is given
    // up. Only a line the BMC drives changes direction.
    Direction direction(const LineLayout& line) const;
    void setDirection(const LineLayout& line, Direction direction) const;
    bool absent(const LineLayout& line) const;
    void setAbsent(const LineLayout& line, bool absent) const;
    // What a lookup finds the line by: its layout's name unless renamed.
    std::string presentedName(const LineLayout& line) const;
    void rename(const LineLayout& line, std::string_view name) const;
    // The consumer that holds the line from outside, if any.
    std::optional<std::string> holder(const LineLayout& line) const;
    void hold(const LineLayout& line, std::string_view consumer) const;
    void release(const LineLayout& line) const;

  private:
    std::string lineFile(const LineLayout& line, std::string_view name) const;
    void makeLineDirectory(const LineLayout& line) const;

    std::string gpioDir;
};

} // namespace sim::gpio
