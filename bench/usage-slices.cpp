/*
 * Samples the CPU usage of processes over a window cut into slices and turns the samples into
 * report figures. usageBySlice() gives one list of differences per process, in the order of
 * `pids`; each() then draws a single number from every slice through a measure function, ready for
 * the summaries.
 */
#include "usage-slices.hpp"

#include <thread>

namespace bench
{

std::vector<std::vector<CpuUsage>> usageBySlice(const std::vector<pid_t>& pids,
                                                std::chrono::seconds window,
                                                unsigned slices)
{
    std::vector<std::vector<CpuUsage>> usage(pids.size());
    // Divided in clock ticks rather than whole seconds, so 10 s in 4 slices gives 2.5 s each.
    // `slices` must not be 0.
    auto slice = std::chrono::duration_cast<Clock::duration>(window) / slices;
    for (unsigned i = 0; i < slices; ++i)
    {
        // All processes are read before one shared sleep, so the window passes once however many
        // there are, and their slices cover nearly the same time.
        std::vector<CpuUsage> before;
        before.reserve(pids.size());
        for (pid_t pid : pids)
        {
            before.push_back(readCpuUsage(pid));
        }
        std::this_thread::sleep_for(slice);
        for (size_t p = 0; p < pids.size(); ++p)
        {
            usage[p].push_back(readCpuUsage(pids[p]) - before[p]);
        }
    }
    return usage;
}

std::vector<double> each(const std::vector<CpuUsage>& slices,
                         double (*measure)(const CpuUsage&))
{
    std::vector<double> values;
    values.reserve(slices.size());
    for (const auto& usage : slices)
    {
        values.push_back(measure(usage));
    }
    return values;
}

double voluntary(const CpuUsage& usage)
{
    return static_cast<double>(usage.voluntarySwitches);
}
double cpu(const CpuUsage& usage)
{
    return usage.cpuMs;
}
double run(const CpuUsage& usage)
{
    return usage.runMs;
}

std::vector<Row> rateRows(const std::string& label,
                          const std::vector<CpuUsage>& usage,
                          std::chrono::seconds window)
{
    // Must be the window the slices were taken over: 10 s in 4 slices makes 2.5 s, so 50 switches
    // in a slice become 20 per second.
    auto slice =
        static_cast<double>(window.count()) / static_cast<double>(usage.size());
    auto rate = [&](double (*measure)(const CpuUsage&))
    {
        std::vector<double> rates;
        for (double value : each(usage, measure))
        {
            rates.push_back(value / slice);
        }
        return summarize(rates);
    };
    return {{label + ": wakeups/s", formatSummary(rate(voluntary), 1)},
            {label + ": CPU ms/s, utime+stime", formatSummary(rate(cpu), 1)},
            {label + ": CPU ms/s, schedstat run time",
             formatSummary(rate(run), 2)}};
}

// The total is a sum over the slices, not a rate: 1, 2 and 4 give 7 with the range 1 to 4.
std::string totalAndSlices(const std::vector<double>& slices, int decimals)
{
    double total = 0;
    for (double value : slices)
    {
        total += value;
    }
    auto spread = summarize(slices);
    return formatNumber(total, decimals) + " (" +
           formatNumber(spread.low, decimals) + "–" +
           formatNumber(spread.high, decimals) + ")";
}

} // namespace bench
