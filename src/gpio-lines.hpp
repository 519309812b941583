#pragma once

// Short-lived GPIO line requests through libgpiod's C interface: its C++
// bindings would be one more library for the loader to map and relocate at
// every start. No line is held between operations: each request looks its
// line up by name, and the line is given up, with its chip, when the
// returned handle goes out of scope. A failure is recorded where it
// happens.

#include <gpiod.h>

#include <memory>
#include <optional>
#include <string>

namespace gpio_lines
{

struct LineClose
{
    // Closing the chip releases the line's request as well.
    void operator()(gpiod_line* line) const
    {
        gpiod_line_close_chip(line);
    }
};
using Line = std::unique_ptr<gpiod_line, LineClose>;

// The line `name` requested as an input; an empty line after writing the
// error record `notFound` or `notRequested`, whichever step failed.
Line requestInput(const char* name, const char* notFound,
                  const char* notRequested);

// The line `name` requested as an output driven to `value`; an empty line
// after an error record naming the line when either step fails. Releasing
// the request leaves the line at its level.
Line requestOutput(const std::string& name, int value);

// The level of a requested line; throws std::system_error when it cannot be
// read.
int valueOf(const Line& line);

// The level an output line was last driven to, learnt without changing its
// direction or level (a request as it is, a read, given up again); nothing
// when the line is an input, cannot be found, requested or read. Records
// nothing: a line that is not there is the next operation's to report.
std::optional<int> drivenLevel(const char* name);

} // namespace gpio_lines
