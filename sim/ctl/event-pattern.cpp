/*
 * Chooses by the pattern's characters between a plain search, where an empty pattern matches every
 * line, and fnmatch, which needs the null-terminated copies made here.
 */
#include "event-pattern.hpp"

#include <fnmatch.h>
#include <string>

namespace sim::ctl
{

bool eventMatches(std::string_view pattern, std::string_view line)
{
    if (pattern.find_first_of("*?[") == std::string_view::npos)
    {
        return line.find(pattern) != std::string_view::npos;
    }
    return ::fnmatch(std::string(pattern).c_str(), std::string(line).c_str(),
                     0) == 0;
}

} // namespace sim::ctl
