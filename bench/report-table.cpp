/*
 * Collects rows and prints them, in the order added, as a four-column Markdown table, and turns
 * numbers and summaries into the text of its cells.
 */
#include "report-table.hpp"

#include <array>
#include <cstdio>
#include <sstream>

namespace bench
{

void ReportTable::add(Row row)
{
    rows.push_back(std::move(row));
}

std::string ReportTable::markdown() const
{
    std::ostringstream out;
    out << "| figure | velkorn | floor | velkorn/floor |\n"
        << "|---|---:|---:|---:|\n";
    for (const auto& row : rows)
    {
        out << "| " << row.figure << " | " << row.velkorn << " | " << row.floor
            << " | " << row.ratio << " |\n";
    }
    return out.str();
}

std::string formatNumber(double value, int decimals)
{
    std::array<char, 64> text{};
    std::snprintf(text.data(), text.size(), "%.*f", decimals, value);
    return text.data();
}

// With one decimal, a median of 12.34 between 11.96 and 13.02 becomes "12.3 (12.0–13.0)".
std::string formatSummary(const Summary& summary, int decimals)
{
    return formatNumber(summary.median, decimals) + " (" +
           formatNumber(summary.low, decimals) + "–" +
           formatNumber(summary.high, decimals) + ")";
}

} // namespace bench
