// velkorn-bench: runs velkorn and the floor server on a simulated platform
// and prints one Markdown table of figures, each the median of repeated runs
// with their range. It never fails on a timing; it fails only when
// something could not be measured at all. Progress goes to stderr.

#include "binary-figures.hpp"
#include "cost-figures.hpp"
#include "latency-figures.hpp"
#include "machine-description.hpp"
#include "memory-figures.hpp"
#include "poll-interval-figures.hpp"
#include "round-trip-figures.hpp"
#include "session.hpp"
#include "settings.hpp"
#include "startup-figures.hpp"

#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>

namespace
{

constexpr size_t defaultMailboxRegisters = 16;

// Runs one part of the benchmark; a failure is reported and the rest goes on.
bool measure(const char* what, const std::function<void()>& part)
{
    std::cerr << "velkorn-bench: " << what << "...\n";
    try
    {
        part();
        return true;
    }
    catch (const std::exception& e)
    {
        std::cerr << "velkorn-bench: " << what << " failed: " << e.what()
                  << "\n";
        return false;
    }
}

void printUsage(std::ostream& out)
{
    out << "Usage: velkorn-bench [--quick] [--repeat N] [--out DIR] "
           "[--armhf PATH] [--service PATH]\n"
           "\n"
           "Runs velkorn and a plain C floor server side by side on a "
           "simulated\n"
           "platform (as root) and prints one Markdown table of figures, "
           "each the\n"
           "median of repeated runs with their range.\n"
           "\n"
           "  --quick         fewer and shorter runs (about a minute)\n"
           "  --repeat N      runs behind each figure (default 9)\n"
           "  --out DIR       where table.md and memory.dat go, made if need "
           "be\n"
           "                  (default: here)\n"
           "  --armhf PATH    also the stripped size of this armhf binary\n"
           "  --service PATH  the velkorn to measure (default: this build's)\n"
           "  --help          this text\n";
}

void append(std::vector<bench::Row>& rows, std::vector<bench::Row> more)
{
    rows.insert(rows.end(), more.begin(), more.end());
}

} // namespace

int main(int argc, char** argv)
{
    bench::Settings settings;
    try
    {
        settings = bench::parseSettings({argv + 1, argv + argc});
    }
    catch (const std::exception& e)
    {
        std::cerr << "velkorn-bench: " << e.what() << "\n";
        printUsage(std::cerr);
        return 2;
    }
    if (settings.help)
    {
        printUsage(std::cout);
        return 0;
    }
    // Before a minute of measuring, not after it.
    std::error_code made;
    std::filesystem::create_directories(settings.outputDir, made);
    if (made)
    {
        std::cerr << "velkorn-bench: --out " << settings.outputDir << ": "
                  << made.message() << "\n";
        return 2;
    }

    std::vector<bench::Row> bus;
    std::vector<bench::Row> cost;
    std::vector<bench::Row> memory;
    std::vector<bench::Row> startup;
    std::vector<bench::Row> binaries;
    bool complete = true;
    {
        std::unique_ptr<bench::Session> session;
        complete &=
            measure("starting the platform",
                    [&]
                    {
                        session = std::make_unique<bench::Session>(
                            defaultMailboxRegisters, settings.serviceBinary);
                    });
        if (session)
        {
            // The host stays off until the polls, which are last.
            complete &= measure(
                "start-up",
                [&] { startup = bench::startupFigures(*session, settings); });
            complete &= measure(
                "round trips", [&]
                { append(bus, bench::roundTripFigures(*session, settings)); });
            complete &= measure(
                "change latency", [&]
                { append(bus, bench::latencyFigures(*session, settings)); });
            complete &= measure(
                "idle cost",
                [&] { append(cost, bench::idleFigures(*session, settings)); });
            complete &= measure(
                "polling cost",
                [&] { append(cost, bench::pollFigures(*session, settings)); });
            complete &= measure("poll interval under load",
                                [&] {
                                    append(cost, bench::pollIntervalFigures(
                                                     *session, settings));
                                });
        }
    }
    complete &=
        measure("memory", [&] { memory = bench::memoryFigures(settings); });
    complete &= measure("binary sizes",
                        [&] { binaries = bench::binaryFigures(settings); });

    bench::ReportTable table;
    for (auto* rows : {&bus, &cost, &memory, &startup, &binaries})
    {
        for (auto& row : *rows)
        {
            table.add(std::move(row));
        }
    }
    std::string report = "Machine: " + bench::describeMachine() + "; " +
                         std::to_string(settings.repeats) +
                         " runs per figure\n\n" + table.markdown();
    std::cout << report;
    std::ofstream(settings.outputDir + "/table.md") << report;
    return complete ? 0 : 1;
}
