#include "memory-figures.hpp"

#include "process-usage.hpp"
#include "session.hpp"

#include <fstream>
#include <stdexcept>
#include <thread>

namespace bench
{
namespace
{

constexpr std::chrono::milliseconds settleStep(200);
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
        last = now;
    }
    throw std::runtime_error("process " + std::to_string(pid) +
                             " keeps running after its start");
}

struct MemorySamples
{
    std::vector<double> rssKiB;
    std::vector<double> pssKiB;

    void add(pid_t pid)
    {
        waitSettled(pid);
        auto usage = readMemoryUsage(pid);
        rssKiB.push_back(static_cast<double>(usage.rssKiB));
        pssKiB.push_back(static_cast<double>(usage.pssKiB));
    }
};

struct MemoryPoint
{
    size_t registers;
    Summary rss;
    Summary pss;
};

void writeData(const std::string& path, const std::vector<MemoryPoint>& points)
{
    std::ofstream data(path);
    data << "# registers rss_kib rss_low rss_high pss_kib pss_low pss_high\n";
    for (const auto& point : points)
    {
        data << point.registers << ' ' << point.rss.median << ' '
             << point.rss.low << ' ' << point.rss.high << ' '
             << point.pss.median << ' ' << point.pss.low << ' '
             << point.pss.high << '\n';
    }
    if (!data)
    {
        throw std::runtime_error("cannot write " + path);
    }
}

} // namespace

std::vector<Row> memoryFigures(const Settings& settings)
{
    std::vector<MemoryPoint> points;
    MemorySamples floor;
    for (size_t registers : settings.registerCounts)
    {
        bool first = points.empty();
        Session session(registers, settings.serviceBinary);
        MemorySamples service;
        for (unsigned run = 0; run < settings.memoryRepeats; ++run)
        {
            if (run > 0)
            {
                session.restartService();
                if (first)
                {
                    session.restartFloor();
                }
            }
            service.add(session.servicePid());
            if (first)
            {
                floor.add(session.floorPid());
            }
        }
        points.push_back(
            {registers, summarize(service.rssKiB), summarize(service.pssKiB)});
    }
    writeData(settings.outputDir + "/memory.dat", points);

    std::vector<Row> rows;
    for (const auto& point : points)
    {
        std::string label = "Memory once started, " +
                            std::to_string(point.registers) +
                            " mailbox registers";
        Row rss{label + ": RSS KiB", formatSummary(point.rss, 0)};
        Row pss{label + ": PSS KiB", formatSummary(point.pss, 0)};
        if (&point == &points.front())
        {
            auto floorRss = summarize(floor.rssKiB);
            auto floorPss = summarize(floor.pssKiB);
            rss.floor = formatSummary(floorRss, 0);
            rss.ratio = formatNumber(point.rss.median / floorRss.median, 2);
            pss.floor = formatSummary(floorPss, 0);
            pss.ratio = formatNumber(point.pss.median / floorPss.median, 2);
        }
        rows.push_back(rss);
        rows.push_back(pss);
    }
    const auto& low = points.front();
    const auto& high = points.back();
    if (high.registers > low.registers)
    {
        auto registers = static_cast<double>(high.registers - low.registers);
        std::string label = "Memory per mailbox register (" +
                            std::to_string(low.registers) + " → " +
                            std::to_string(high.registers) + ")";
        rows.push_back(
            {label + ": RSS bytes",
             formatNumber((high.rss.median - low.rss.median) * 1024 / registers,
                          0)});
        rows.push_back(
            {label + ": PSS bytes",
             formatNumber((high.pss.median - low.pss.median) * 1024 / registers,
                          0)});
    }
    return rows;
}

} // namespace bench
