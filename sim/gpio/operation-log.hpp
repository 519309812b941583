#pragma once

#include <string>
#include <string_view>

namespace sim::gpio
{

// Every operation processes carry out on the virtual lines, one per line in
// DIR/gpio/operations and, when the launcher's events log exists, the same
// line after "gpio " there, so that tests see it in order with the rest.
// Failures throw std::system_error.
class OperationLog
{
  public:
    explicit OperationLog(const std::string& stateDir);

    // `operation` has no newline inside.
    void append(std::string_view operation) const;
    // The log so far.
    std::string text() const;
    // Starts it afresh: a reused state directory shows only this run.
    void clear() const;

  private:
    std::string gpioDir;
    std::string operationsPath;
    std::string eventsPath;
};

} // namespace sim::gpio
