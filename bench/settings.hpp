#pragma once

// How much the benchmark measures: repetitions, windows, sample counts.

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

namespace bench
{

struct Settings
{
    // Runs behind each bus figure, latency figure and start-up figure.
    unsigned repeats = 9;
    // How long one run of round trips lasts: short, so that the two servers'
    // runs of a pair meet the same load from the rest of the machine.
    std::chrono::milliseconds callWindow{250};
    // Changes timed in one latency run.
    size_t latencySamples = 100;
    // The idle window and the slices it is read in.
    std::chrono::seconds idleWindow{30};
    unsigned idleSlices = 6;
    // Each polling window and its slices.
    std::chrono::seconds pollWindow{15};
    unsigned pollSlices = 5;
    // Core-BIOS poll intervals timed, quiet and under load.
    size_t pollIntervals = 30;
    // Service starts measured per mailbox size.
    unsigned memoryRepeats = 3;
    std::vector<size_t> registerCounts{16, 256, 1024, 4096};
    // Where memory.dat and table.md go.
    std::string outputDir = ".";
    // The armhf service binary, if one was built.
    std::string armhfBinary;
    // The x86-64 service binary to measure: this build's unless given, so
    // that two builds can be compared on the same machine.
    std::string serviceBinary;
    // Measure the running board's units (the installed service and the
    // floor's unit) instead of a simulated platform.
    bool live = false;
    // --help: print the usage, measure nothing.
    bool help = false;
};

// --quick (fewer and shorter runs), --repeat N, --out DIR, --armhf PATH,
// --service PATH, --live (without --armhf and --service), --help.
// Throws sim::UsageError on anything else.
Settings parseSettings(const std::vector<std::string>& args);

} // namespace bench
