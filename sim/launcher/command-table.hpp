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
// Each device family adds its own group (reg, later mbox, espi, gpio, host).
class CommandTable
{
  public:
    using Args = std::span<const std::string>;
    using Handler = std::function<std::string(Args args)>;

    void add(std::string name, Handler handler);
    control::Reply run(const std::vector<std::string>& args) const;

  private:
    std::map<std::string, Handler, std::less<>> handlers;
};

} // namespace sim
