/*
 * Carries the unfinished tail of a byte stream in `pending` from one feed() to the next, so a line
 * may span chunks.
 */
#include "platform/line-splitter.hpp"

namespace sim
{

std::vector<std::string> LineSplitter::feed(std::string_view bytes)
{
    std::vector<std::string> lines;
    pending += bytes;
    size_t start = 0;
    for (auto end = pending.find('\n'); end != std::string::npos;
         end = pending.find('\n', start))
    {
        lines.push_back(pending.substr(start, end - start));
        start = end + 1;
    }
    // Feeding "ab\ncd" returns "ab" and leaves "cd" here.
    pending.erase(0, start);
    return lines;
}

std::vector<std::string> LineSplitter::finish()
{
    std::vector<std::string> lines;
    if (!pending.empty())
    {
        lines.push_back(std::move(pending));
        pending.clear();
    }
    return lines;
}

} // namespace sim
