#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace sim
{

// Cuts a byte stream into lines; a trailing piece without newline is held
// back until more bytes arrive or finish() is called.
class LineSplitter
{
  public:
    std::vector<std::string> feed(std::string_view bytes);
    // Returns the unterminated rest, if any, as a last line.
    std::vector<std::string> finish();

  private:
    std::string pending;
};

} // namespace sim
