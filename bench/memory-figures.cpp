/*
 * Measures the memory of the service and of the floor at each configured mailbox size, and turns
 * the samples into table rows and a plot file. Each size gets a Session of its own, and both
 * processes are restarted between runs, so each sample belongs to a fresh start. A sample is read
 * only after the process has gone quiet. The summaries form one point per size; the points are
 * written out first, then reported per size and as growth per register.
 */
#include "memory-figures.hpp"

#include "process-usage.hpp"
#include "session.hpp"

#include <array>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace bench
{
namespace
{

constexpr std::chrono::milliseconds settleStep(200);
// Less than 0.5 ms of CPU time in a 200 ms step, a quarter of a percent of one CPU, counts as
// settled.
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
        if (now - last < settledRunMs)
        {
            return;
        }
        // Each step is compared with the one before, not with the start: readings of 40, 52 and
        // 52.3 ms give steps of 12 and 0.3 ms, so the wait ends at the third reading.
        last = now;
    }
    throw std::runtime_error("process " + std::to_string(pid) +
                             " keeps running after its start");
}

struct MemorySummary
{
    Summary anonymous;
    Summary rss;
    Summary pss;
};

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
        return {summarize(anonymousKiB), summarize(rssKiB), summarize(pssKiB)};
    }
};

struct MemoryPoint
{
    size_t registers;
    MemorySummary service;
    MemorySummary floor;
};

// One figure of a summary, named, so that each is reported alike.
struct Measure
{
    const char* label;
    const char* unitLabel;
    // A pointer to member, so one loop can pick the same figure out of the service's summary and
    // the floor's.
    Summary MemorySummary::*figure;
};

constexpr std::array<Measure, 3> measures{{
    {"private (anonymous) KiB", "private (anonymous) bytes",
     &MemorySummary::anonymous},
    {"RSS KiB", "RSS bytes", &MemorySummary::rss},
    {"PSS KiB", "PSS bytes", &MemorySummary::pss},
}};

void writeData(const std::string& path, const std::vector<MemoryPoint>& points)
{
    std::ofstream data(path);
    // The loop below must keep to this column order: the register count, then median, low and high
    // of four figures, 13 columns in all.
    data << "# registers rss_kib rss_low rss_high pss_kib pss_low pss_high "
            "anon_kib anon_low anon_high floor_anon_kib floor_anon_low "
            "floor_anon_high\n";
    for (const auto& point : points)
    {
        data << point.registers;
        for (const Summary* figure :
             {&point.service.rss, &point.service.pss, &point.service.anonymous,
              &point.floor.anonymous})
        {
            data << ' ' << figure->median << ' ' << figure->low << ' '
                 << figure->high;
        }
        data << '\n';
    }
    // A failed open or write leaves the stream in a failed state, so one check after the loop
    // covers both.
    if (!data)
    {
        throw std::runtime_error("cannot write " + path);
    }
}

// Bytes each register adds from the smallest mailbox to the largest.
double bytesPerRegister(const MemorySummary& low, const MemorySummary& high,
                        double registers, const Measure& measure)
{
    // Taking the difference cancels what a process uses whatever its mailbox size: 900 KiB at 16
    // registers and 1020 KiB at 256 give 120 * 1024 / 240 = 512 bytes. The inner parentheses are
    // needed because .* binds more loosely than the member access after it.
    return ((high.*measure.figure).median - (low.*measure.figure).median) *
           1024 / registers;
}

} // namespace

std::vector<Row> memoryFigures(const Settings& settings)
{
    std::vector<MemoryPoint> points;
    for (size_t registers : settings.registerCounts)
    {
        // The mailbox size goes in at construction, so each size needs a new Session; the old one
        // is destroyed at the end of its iteration, before the next is built.
        Session session(registers, settings.serviceBinary);
        MemorySamples service;
        MemorySamples floor;
        for (unsigned run = 0; run < settings.memoryRepeats; ++run)
        {
            if (run > 0)
            {
                session.restartService();
                session.restartFloor();
            }
            // The pids are asked for after the restart, since a restarted process has a new one.
            service.add(session.servicePid());
            floor.add(session.floorPid());
        }
        points.push_back({registers, service.summary(), floor.summary()});
    }
    writeData(settings.outputDir + "/memory.dat", points);

    std::vector<Row> rows;
    for (const auto& point : points)
    {
        std::string label = "Memory once started, " +
                            std::to_string(point.registers) +
                            " mailbox registers: ";
        for (const auto& measure : measures)
        {
            const auto& service = point.service.*measure.figure;
            const auto& floor = point.floor.*measure.figure;
            rows.push_back({label + measure.label, formatSummary(service, 0),
                            formatSummary(floor, 0),
                            formatNumber(service.median / floor.median, 2)});
        }
    }
    // Points keep the order of registerCounts, which must not be empty. Growth is taken from the
    // first size to the last and left out unless the last is larger; with a single size there
    // would be zero registers to divide by.
    const auto& low = points.front();
    const auto& high = points.back();
    if (high.registers > low.registers)
    {
        auto registers = static_cast<double>(high.registers - low.registers);
        std::string label = "Memory per mailbox register (" +
                            std::to_string(low.registers) + " → " +
                            std::to_string(high.registers) + "): ";
        for (const auto& measure : measures)
        {
            double service =
                bytesPerRegister(low.service, high.service, registers, measure);
            double floor =
                bytesPerRegister(low.floor, high.floor, registers, measure);
            rows.push_back({label + measure.unitLabel, formatNumber(service, 0),
                            formatNumber(floor, 0),
                            formatNumber(service / floor, 2)});
        }
    }
    return rows;
}

} // namespace bench
