#pragma once

// Short-lived libgpiod line requests. No line is held between operations:
// each request looks its line up by name, and the line is given up when the
// returned handle goes out of scope. A failure is recorded where it happens.

#include <gpiod.hpp>

#include <string>

namespace gpio_lines
{

// The line `name` requested as an input; an empty line after writing the
// error record `notFound` or `notRequested`, whichever step failed.
gpiod::line requestInput(const char* name, const char* notFound,
                         const char* notRequested);

// The line `name` requested as an output driven to `value`; an empty line
// after an error record naming the line when either step fails. Releasing
// the request leaves the line at its level.
gpiod::line requestOutput(const std::string& name, int value);

} // namespace gpio_lines
