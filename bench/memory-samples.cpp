/*
 * Collects memory samples of both servers over several starts and turns them into summaries and
 * table rows. Each sample waits until the process has gone quiet, then reads its memory once. The
 * live and the simulated benchmark both go through measureMemory and memoryRows, so their figures
 * are made alike.
 */
#include "memory-samples.hpp"

#include "process-usage.hpp"

#include <stdexcept>
#include <thread>

namespace bench
{
namespace
{

constexpr std::chrono::milliseconds settleStep(200);
// Half a millisecond of run time in a 200 ms step is 0.25 % of one CPU.
constexpr double settledRunMs = 0.5;
constexpr std::chrono::seconds settleDeadline(30);

// Waits until the process has stopped spending CPU time: what it does at
// start (publishing, its first records) is over and its memory steady.
void waitSettled(pid_t pid)
{
    auto deadline = Clock::now() + settleDeadline;
    double last = readCpuUsage(pid).runMs;
    while (Clock::now() < deadline)
    {
        std::this_thread::sleep_for(settleStep);
        double now = readCpuUsage(pid).runMs;
        // One quiet step is enough: from 120.0 to 120.3 ms counts as settled, from 120.0 to 121.0
        // ms waits another step. runMs is cumulative, so only the difference tells.
        if (now - last < settledRunMs)
        {
            return;
        }
        last = now;
    }
    throw std::runtime_error("process " + std::to_string(pid) +
                             " keeps running after its start");
}

struct MemorySamples
{
    std::vector<double> anonymousKiB;
    std::vector<double> rssKiB;
    std::vector<double> pssKiB;

    void add(pid_t pid)
    {
        waitSettled(pid);
        auto usage = readMemoryUsage(pid);
        anonymousKiB.push_back(static_cast<double>(usage.anonymousKiB));
        rssKiB.push_back(static_cast<double>(usage.rssKiB));
        pssKiB.push_back(static_cast<double>(usage.pssKiB));
    }

    MemorySummary summary() const
    {
        // Filled by position: the order must match the fields of MemorySummary, as all three have
        // the same type and a swap would still compile.
        return {summarize(anonymousKiB), summarize(rssKiB), summarize(pssKiB)};
    }
};

} // namespace

MemoryPoint measureMemory(Servers& servers, size_t registers, unsigned starts)
{
    MemorySamples service;
    MemorySamples floor;
    for (unsigned run = 0; run < starts; ++run)
    {
        // The first pass reads the servers already running, so 5 starts take 4 restarts. `starts`
        // must be at least 1, or there are no samples to summarize.
        if (run > 0)
        {
            servers.restartService();
            servers.restartFloor();
        }
        // The PIDs are asked for again on each pass, because a restart gives the server a new
        // process.
        service.add(servers.servicePid());
        floor.add(servers.floorPid());
    }
    return {registers, service.summary(), floor.summary()};
}

std::vector<Row> memoryRows(const MemoryPoint& point)
{
    std::vector<Row> rows;
    std::string label = "Memory once started, " +
                        std::to_string(point.registers) +
                        " mailbox registers: ";
    for (const auto& measure : memoryMeasures)
    {
        const auto& service = point.service.*measure.figure;
        const auto& floor = point.floor.*measure.figure;
        // This ratio divides the two medians, unlike the latency rows, which take the median of
        // per-run ratios.
        rows.push_back({label + measure.label, formatSummary(service, 0),
                        formatSummary(floor, 0),
                        formatNumber(service.median / floor.median, 2)});
    }
    return rows;
}

} // namespace bench
