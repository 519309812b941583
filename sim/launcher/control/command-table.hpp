#pragma once

#include "control-protocol.hpp"

#include <functional>
#include <map>
#include <span>
#include <string>
#include <vector>

namespace sim
{

// Control commands by their first word. A handler gets the words after it,
// returns the output and throws (any std::exception) to report a failure.
// A deferred handler answers through `respond` instead, exactly once, now
// or later from the loop (copying what it needs of the words); if it
// throws, it must not have answered. Each device family adds its own group
// (reg, mbox, espi, gpio, host, ...).
class CommandTable
{
  public:
    using Args = std::span<const std::string>;
    using Handler = std::function<std::string(Args args)>;
    using DeferredHandler =
        std::function<void(Args args, const control::Respond& respond)>;

    void add(std::string name, Handler handler);
    void addDeferred(std::string name, DeferredHandler handler);
    // Hands the command's reply to `respond`, at once or later.
    void run(const std::vector<std::string>& args,
             const control::Respond& respond) const;

  private:
    std::map<std::string, DeferredHandler, std::less<>> handlers;
};

} // namespace sim
