/*
 * Turns a byte stream that arrives in arbitrary pieces into lines without their newlines, holding
 * back an unfinished tail until more input or the end.
 */
#include "line-splitter.hpp"

namespace sim
{

std::vector<std::string> LineSplitter::feed(std::string_view bytes)
{
    std::vector<std::string> lines;
    pending_ += bytes;
    size_t start = 0;
    for (auto end = pending_.find('\n'); end != std::string::npos;
         end = pending_.find('\n', start))
    {
        lines.push_back(pending_.substr(start, end - start));
        start = end + 1;
    }
    // With "a" pending, feeding "b\nc" returns "ab" and keeps "c".
    pending_.erase(0, start);
    return lines;
}

std::vector<std::string> LineSplitter::finish()
{
    std::vector<std::string> lines;
    if (!pending_.empty())
    {
        lines.push_back(std::move(pending_));
        pending_.clear();
    }
    return lines;
}

} // namespace sim
