/*
 * Runs each part behind a catch for std::exception, so that one failed part does not end the run,
 * and joins the rows in the order given.
 */
#include "figure-runs.hpp"

#include <iostream>

namespace bench
{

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

void append(std::vector<Row>& rows, std::vector<Row> more)
{
    rows.insert(rows.end(), more.begin(), more.end());
}

} // namespace bench
