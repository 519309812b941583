#pragma once

#include <string>
#include <string_view>

namespace sim
{

// 32 lowercase hex digits, optionally followed by a newline.
bool isValidMachineId(std::string_view content);

// journald names its directory after the machine id and stores its files
// without one when /etc/machine-id is missing or empty (fresh containers).
// Inside a private mount namespace, puts a generated id at `path` in that
// case: bound over an existing file, or through an overlay on its directory
// when the file does not exist, with the generated file and the overlay's
// own directories kept in `scratchDir`. The underlying file system is never
// written.
void ensureMachineId(const std::string& path, const std::string& scratchDir);

} // namespace sim
