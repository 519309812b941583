#pragma once

#include <string>
#include <string_view>

namespace sim
{

// C-style escaping used for every payload in the events log and in control
// output: printable ASCII stays as is, '\\' becomes "\\\\", a newline "\\n",
// every other byte "\\xHH". The result never contains a newline.
std::string escape(std::string_view bytes);

// Inverse of escape(); also accepts \t, \r, \0, \" and \' as people type
// them. Throws std::invalid_argument on a dangling or unknown escape.
std::string unescape(std::string_view text);

} // namespace sim
