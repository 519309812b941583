#pragma once

#include <string_view>

namespace sim
{

// 32 lowercase hex digits, optionally followed by a newline.
bool isValidMachineId(std::string_view content);

// journald names its directory after the machine id and stores its files
// without one when /etc/machine-id is missing or empty (fresh containers).
// Inside the private namespace, puts a generated id in place in that case:
// bound over an existing file, or through an overlay on /etc when the file
// does not exist. The host's /etc is never touched.
void ensureMachineId();

} // namespace sim
