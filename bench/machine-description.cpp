/*
 * Builds the report's one-line machine description from sysconf's count of online CPUs,
 * /proc/cpuinfo and uname; a model or release that cannot be found becomes "unknown" text instead
 * of an error.
 */
#include "machine-description.hpp"

#include <sys/utsname.h>

#include <fstream>
#include <unistd.h>

namespace bench
{
namespace
{

std::string cpuModel()
{
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::string line;
    while (std::getline(cpuinfo, line))
    {
        // /proc/cpuinfo repeats this line for each processor; the first one stands for the
        // machine.
        if (line.starts_with("model name"))
        {
            auto colon = line.find(':');
            if (colon != std::string::npos)
            {
                return line.substr(line.find_first_not_of(' ', colon + 1));
            }
        }
    }
    return "unknown CPU";
}

std::string kernelRelease()
{
    utsname names{};
    if (::uname(&names) < 0)
    {
        return "unknown";
    }
    return names.release;
}

} // namespace

std::string describeMachine()
{
    return std::to_string(::sysconf(_SC_NPROCESSORS_ONLN)) + " CPUs, " +
           cpuModel() + ", Linux " + kernelRelease();
}

} // namespace bench
