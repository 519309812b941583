#pragma once

// Short-lived GPIO line requests through libgpiod's C interface: its C++
// bindings would be one more library for the loader to map and relocate at
// every start. No line is held between operations: each request finds its
// line by name, and the request is given up when the returned handle goes
// out of scope. A failure is recorded where it happens.

#include <gpiod.h>

#include <memory>
#include <optional>
#include <string>

namespace gpio_lines
{

struct LineRelease
{
    void operator()(gpiod_line* line) const
    {
        gpiod_line_release(line);
    }
};
// A requested line; destroying it gives the request up.
using Line = std::unique_ptr<gpiod_line, LineRelease>;

struct ChipClose
{
    void operator()(gpiod_chip* chip) const
    {
        gpiod_chip_close(chip);
    }
};

// A line known by its name, wherever a chip has it. Where the name was
// last found is remembered, its chip kept open: each use asks the line
// there for its name (one line-info query) and searches every chip again
// only when that is another name, or the chip has gone. A search costs a
// line-info query for every line up to the one it finds.
class NamedLine
{
  public:
    explicit NamedLine(std::string lineName) : name(std::move(lineName)) {}

    const std::string& lineName() const
    {
        return name;
    }

    // Requested as an input; an empty line after the error record "Failed
    // to detect NAME vgpio line" or "Failed to request NAME vgpio pin",
    // whichever step failed.
    Line requestInput();

    // Requested as an output driven to `value`; an empty line after an
    // error record naming the line when either step fails. Giving the
    // request up leaves the line at its level.
    Line requestOutput(int value);

    // The level the line was last driven to, learnt without changing its
    // direction or level (a request as it is, a read, given up again);
    // nothing when it is an input, cannot be found, requested or read.
    // Records nothing: a line that is not there is the next operation's to
    // report.
    std::optional<int> drivenLevel();

  private:
    // The line, not requested; null when no chip has the name. A chip
    // that cannot be opened or searched throws: the lookup never guesses.
    gpiod_line* find();

    std::string name;
    std::unique_ptr<gpiod_chip, ChipClose> chip;
    unsigned offset = 0;
};

// The level of a requested line; throws std::system_error when it cannot be
// read.
int valueOf(const Line& line);

} // namespace gpio_lines
