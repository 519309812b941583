#pragma once

#include <string>
#include <vector>

namespace sim
{

// The DT_NEEDED entries of a 64-bit ELF file, in order; empty for anything
// else (a script, a static program). Throws std::runtime_error when the
// file cannot be read.
std::vector<std::string> neededLibraries(const std::string& path);

} // namespace sim
