#pragma once

// One run of the benchmark: the parts it measures, on a simulated platform
// or on a live board, and the figures they give, grouped as the table
// shows them.

#include "report-table.hpp"
#include "settings.hpp"

#include <functional>
#include <vector>

namespace bench
{

struct Figures
{
    std::vector<Row> bus;
    std::vector<Row> cost;
    std::vector<Row> memory;
    std::vector<Row> startup;
    std::vector<Row> binaries;
    // Every part could be measured.
    bool complete = true;
};

// Runs one part of the benchmark, named on stderr; a failure is reported
// there and the rest goes on. False if it failed.
bool measure(const char* what, const std::function<void()>& part);

void append(std::vector<Row>& rows, std::vector<Row> more);

// velkorn and the floor on a simulated platform of this build.
Figures simulatedFigures(const Settings& settings);
// The board's installed service and the floor's unit, where this runs.
Figures liveFigures(const Settings& settings);

} // namespace bench
