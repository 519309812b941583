// velkorn-bench: runs velkorn and the floor server side by side, on a
// simulated platform or (--live) on a running board as its units, and
// prints one Markdown table of figures, each the median of repeated runs
// with their range. It never fails on a timing; it fails only when
// something could not be measured at all. Progress goes to stderr.

#include "figure-runs.hpp"
#include "machine-description.hpp"
#include "settings.hpp"

#include <filesystem>
#include <fstream>
#include <iostream>

namespace
{

void printUsage(std::ostream& out)
{
    out << "Usage: velkorn-bench [--quick] [--repeat N] [--out DIR] "
           "[--armhf PATH] [--service PATH]\n"
           "       velkorn-bench --live [--quick] [--repeat N] [--out DIR]\n"
           "\n"
           "Runs velkorn and a plain C floor server side by side on a "
           "simulated\n"
           "platform (as root) and prints one Markdown table of figures, "
           "each the\n"
           "median of repeated runs with their range.\n"
           "\n"
           "  --live          measure a running board instead: the installed "
           "service\n"
           "                  and the floor's unit, through systemd, its host "
           "side\n"
           "                  through /run/velkorn-board; system calls through "
           "strace\n"
           "  --quick         fewer and shorter runs (about a minute)\n"
           "  --repeat N      runs behind each figure (default 9)\n"
           "  --out DIR       where table.md and memory.dat go, made if need "
           "be\n"
           "                  (default: here)\n"
           "  --armhf PATH    also the stripped size of this armhf binary\n"
           "  --service PATH  the velkorn to measure (default: this build's)\n"
           "  --help          this text\n";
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

#ifdef BENCH_SIMULATED_PLATFORM
    auto figures = settings.live ? bench::liveFigures(settings)
                                 : bench::simulatedFigures(settings);
#else
    if (!settings.live)
    {
        std::cerr << "velkorn-bench: this build measures a live board only: "
                     "give --live\n";
        return 2;
    }
    auto figures = bench::liveFigures(settings);
#endif

    bench::ReportTable table;
    for (auto* rows : {&figures.bus, &figures.cost, &figures.memory,
                       &figures.startup, &figures.binaries})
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
    return figures.complete ? 0 : 1;
}
