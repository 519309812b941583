#pragma once

// The benchmark's one table, in Markdown: a row per figure, velkorn's value
// beside the floor's and their ratio where the floor has the same figure.

#include "summary.hpp"

#include <string>
#include <vector>

namespace bench
{

struct Row
{
    std::string figure;
    std::string velkorn;
    std::string floor = "—";
    std::string ratio = "—";
};

class ReportTable
{
  public:
    void add(Row row);
    std::string markdown() const;

  private:
    std::vector<Row> rows;
};

// "median (low–high)", each with `decimals` digits after the point.
std::string formatSummary(const Summary& summary, int decimals);
std::string formatNumber(double value, int decimals);

} // namespace bench
