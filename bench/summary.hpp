#pragma once

// Order statistics of repeated measurements: every figure of the benchmark
// is the median of its runs, shown with their range.

#include <vector>

namespace bench
{

struct Summary
{
    double median = 0;
    double low = 0;
    double high = 0;
};

// Throws std::invalid_argument for an empty set.
Summary summarize(std::vector<double> samples);

// Nearest-rank percentile, `rank` in (0, 100]; throws std::invalid_argument
// for an empty set.
double percentile(std::vector<double> samples, double rank);

} // namespace bench
