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

// Throws std::system_error for a negative errno result, the way libsystemd
// and libfuse report failure; returns the result otherwise.
inline int checkResult(int r, const std::string& what)
{
    if (r < 0)
    {
        throw std::system_error(-r, std::generic_category(), what);
    }
    return r;
}

} // namespace sim
