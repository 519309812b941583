#pragma once

// What a process costs, as /proc tells it: wakeups, CPU time and memory.

#include <sys/types.h>

#include <cstdint>

namespace bench
{

struct CpuUsage
{
    // Summed over the process's threads. A voluntary switch is a wakeup
    // after sleeping; an involuntary one is preemption.
    uint64_t voluntarySwitches = 0;
    uint64_t involuntarySwitches = 0;
    // utime + stime, in clock ticks turned into milliseconds.
    double cpuMs = 0;
    // Time on a CPU from schedstat, to the nanosecond.
    double runMs = 0;
};

CpuUsage readCpuUsage(pid_t pid);
CpuUsage operator-(const CpuUsage& later, const CpuUsage& earlier);

struct MemoryUsage
{
    uint64_t rssKiB = 0;
    uint64_t pssKiB = 0;
    // Pages no file backs or that the process has written to (heap, stack,
    // relocated data): what this daemon alone costs, whatever it shares.
    uint64_t anonymousKiB = 0;
};

// From /proc/PID/smaps_rollup.
MemoryUsage readMemoryUsage(pid_t pid);

} // namespace bench
