#pragma once

#include <cerrno>
#include <string>
#include <system_error>

namespace sim
{

// Throws std::system_error for the current errno, prefixed with what failed.
[[noreturn]] inline void throwErrno(const std::string& what)
{
    throw std::system_error(errno, std::generic_category(), what);
}

} // namespace sim
