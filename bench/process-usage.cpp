/*
 * Reads a process's CPU use and memory from the text files under /proc. Switch counts and run time
 * are summed over the threads listed at that moment, while the tick-based CPU time comes from the
 * process-wide stat file. A caller takes two CPU readings and subtracts them to get the cost of
 * what ran in between. A file that cannot be opened or a key that is not there throws, so neither
 * passes for a zero.
 */
#include "process-usage.hpp"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <unistd.h>

namespace bench
{
namespace
{

std::string procPath(pid_t pid, const std::string& name)
{
    return "/proc/" + std::to_string(pid) + "/" + name;
}

std::ifstream openProc(const std::string& path)
{
    std::ifstream file(path);
    if (!file)
    {
        throw std::runtime_error("cannot read " + path);
    }
    return file;
}

// The number after "KEY:" in a "KEY: value [kB]" file.
uint64_t field(const std::string& path, const std::string& key)
{
    auto file = openProc(path);
    std::string line;
    while (std::getline(file, line))
    {
        // The colon keeps "Pss" from matching longer keys such as "Pss_Anon".
        if (line.starts_with(key + ":"))
        {
            // stoull skips the padding and stops at the unit: "Rss:    1234 kB" gives 1234.
            return std::stoull(line.substr(key.size() + 1));
        }
    }
    throw std::runtime_error("no " + key + " in " + path);
}

// utime + stime of the whole process, from the fields after the command.
uint64_t cpuTicks(pid_t pid)
{
    auto path = procPath(pid, "stat");
    auto file = openProc(path);
    std::string stat((std::istreambuf_iterator<char>(file)),
                     std::istreambuf_iterator<char>());
    // The command may itself hold spaces and parentheses, so fields can be counted only from the
    // last ")".
    auto commandEnd = stat.rfind(')');
    if (commandEnd == std::string::npos)
    {
        throw std::runtime_error("unreadable " + path);
    }
    std::istringstream fields(stat.substr(commandEnd + 1));
    // The first field here is the state (field 3); utime is field 14.
    constexpr int fieldsBeforeUtime = 11;
    std::string skipped;
    // Skips fields 3 to 13, which leaves utime (14) and stime (15) as the next two.
    for (int i = 0; i < fieldsBeforeUtime; ++i)
    {
        fields >> skipped;
    }
    uint64_t utime = 0;
    uint64_t stime = 0;
    if (!(fields >> utime >> stime))
    {
        throw std::runtime_error("unreadable " + path);
    }
    return utime + stime;
}

} // namespace

CpuUsage readCpuUsage(pid_t pid)
{
    CpuUsage usage;
    for (const auto& task :
         std::filesystem::directory_iterator(procPath(pid, "task")))
    {
        auto dir = task.path().string();
        usage.voluntarySwitches +=
            field(dir + "/status", "voluntary_ctxt_switches");
        usage.involuntarySwitches +=
            field(dir + "/status", "nonvoluntary_ctxt_switches");
        auto schedstat = openProc(dir + "/schedstat");
        uint64_t runNs = 0;
        schedstat >> runNs;
        usage.runMs += static_cast<double>(runNs) / 1e6;
    }
    // With 100 ticks a second, 7 ticks become 70 ms: far coarser than runMs.
    usage.cpuMs = static_cast<double>(cpuTicks(pid)) * 1000.0 /
                  static_cast<double>(::sysconf(_SC_CLK_TCK));
    return usage;
}

// Both readings must be of the same process, the later one on the left: the switch counts are
// unsigned and would wrap below zero.
CpuUsage operator-(const CpuUsage& later, const CpuUsage& earlier)
{
    return {later.voluntarySwitches - earlier.voluntarySwitches,
            later.involuntarySwitches - earlier.involuntarySwitches,
            later.cpuMs - earlier.cpuMs, later.runMs - earlier.runMs};
}

MemoryUsage readMemoryUsage(pid_t pid)
{
    auto path = procPath(pid, "smaps_rollup");
    return {field(path, "Rss"), field(path, "Pss"), field(path, "Anonymous")};
}

} // namespace bench
