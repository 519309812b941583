/*
 * Sorts its own copy of the samples and picks figures by position, so the caller's order is kept.
 */
#include "summary.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace bench
{

Summary summarize(std::vector<double> samples)
{
    if (samples.empty())
    {
        throw std::invalid_argument("no samples to summarize");
    }
    std::sort(samples.begin(), samples.end());
    size_t middle = samples.size() / 2;
    // An even count has no middle sample: 1, 2, 4, 9 give (2 + 4) / 2 = 3.
    double median = samples.size() % 2 == 1
                        ? samples[middle]
                        : (samples[middle - 1] + samples[middle]) / 2;
    return {median, samples.front(), samples.back()};
}

double percentile(std::vector<double> samples, double rank)
{
    if (samples.empty())
    {
        throw std::invalid_argument("no samples for a percentile");
    }
    std::sort(samples.begin(), samples.end());
    // With 50 samples, rank 99 gives 49.5, rounded up to 50, the last one. The clamp below keeps
    // the position within the set.
    auto index = static_cast<size_t>(
        std::ceil(rank / 100.0 * static_cast<double>(samples.size())));
    return samples[std::clamp<size_t>(index, 1, samples.size()) - 1];
}

} // namespace bench
