/*
 * Measures both servers' memory at each configured mailbox size, writes the points to memory.dat,
 * and builds the table rows from the same points. The rows for each size come first, then the
 * growth per register between the first and the last size.
 */
#include "memory-figures.hpp"

#include "memory-samples.hpp"
#include "session.hpp"

#include <fstream>
#include <stdexcept>

namespace bench
{
namespace
{

void writeData(const std::string& path, const std::vector<MemoryPoint>& points)
{
    std::ofstream data(path);
    data << "# registers rss_kib rss_low rss_high pss_kib pss_low pss_high "
            "anon_kib anon_low anon_high floor_anon_kib floor_anon_low "
            "floor_anon_high\n";
    for (const auto& point : points)
    {
        data << point.registers;
        // Each figure fills three columns, median, low and high, so this list must keep the order
        // of the header above.
        for (const Summary* figure :
             {&point.service.rss, &point.service.pss, &point.service.anonymous,
              &point.floor.anonymous})
        {
            data << ' ' << figure->median << ' ' << figure->low << ' '
                 << figure->high;
        }
        data << '\n';
    }
    // A stream that failed stays failed, so this one check also catches a file that could not be
    // opened.
    if (!data)
    {
        throw std::runtime_error("cannot write " + path);
    }
}

// Bytes each register adds from the smallest mailbox to the largest.
double bytesPerRegister(const MemorySummary& low, const MemorySummary& high,
                        double registers, const Measure& measure)
{
    // The summaries are in KiB, hence the 1024: growing from 2000 to 2400 KiB over 800 more
    // registers gives 400 * 1024 / 800 = 512 bytes each.
    return ((high.*measure.figure).median - (low.*measure.figure).median) *
           1024 / registers;
}

} // namespace

std::vector<Row> memoryFigures(const Settings& settings)
{
    std::vector<MemoryPoint> points;
    for (size_t registers : settings.registerCounts)
    {
        // Each size gets a Session of its own, destroyed at the end of the pass, before the next
        // size starts.
        Session session(registers, settings.serviceBinary);
        points.push_back(
            measureMemory(session, registers, settings.memoryRepeats));
    }
    writeData(settings.outputDir + "/memory.dat", points);

    std::vector<Row> rows;
    for (const auto& point : points)
    {
        for (auto& row : memoryRows(point))
        {
            rows.push_back(std::move(row));
        }
    }
    // registerCounts must hold at least one size, and run from smallest to largest for the first
    // and last points to be the extremes.
    const auto& low = points.front();
    const auto& high = points.back();
    // With a single size there is no growth to divide. The check also keeps the unsigned
    // subtraction below from wrapping around.
    if (high.registers > low.registers)
    {
        auto registers = static_cast<double>(high.registers - low.registers);
        std::string label = "Memory per mailbox register (" +
                            std::to_string(low.registers) + " → " +
                            std::to_string(high.registers) + "): ";
        for (const auto& measure : memoryMeasures)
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
