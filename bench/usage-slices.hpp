#pragma once

// CPU usage of processes read in equal slices of a window, and the figures
// made of it: what a server costs while nothing asks it anything.

#include "clock.hpp"
#include "process-usage.hpp"
#include "report-table.hpp"

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace bench
{

// Each process's usage in each of `slices` equal slices of `window`.
std::vector<std::vector<CpuUsage>> usageBySlice(const std::vector<pid_t>& pids,
                                                std::chrono::seconds window,
                                                unsigned slices);

// One measure of every slice.
std::vector<double> each(const std::vector<CpuUsage>& slices,
                         double (*measure)(const CpuUsage&));

double voluntary(const CpuUsage& usage);
double cpu(const CpuUsage& usage);
double run(const CpuUsage& usage);

// Wakeups and CPU time per second of one process, each the median of its
// slices of `window` with their range, as rows labelled "`label`: ...".
std::vector<Row> rateRows(const std::string& label,
                          const std::vector<CpuUsage>& usage,
                          std::chrono::seconds window);

// "total (least–most per slice)".
std::string totalAndSlices(const std::vector<double>& slices, int decimals);

} // namespace bench
