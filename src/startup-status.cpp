#include "startup-status.hpp"

#include <algorithm>

namespace startup_status
{

namespace
{

// The notification protocol is one assignment per line.
std::string oneLine(std::string text)
{
    std::replace(text.begin(), text.end(), '\n', ' ');
    return text;
}

std::string joined(const std::vector<std::string>& items)
{
    std::string text;
    for (const auto& item : items)
    {
        text += (text.empty() ? "" : ", ") + item;
    }
    return text;
}

} // namespace

std::string describe(const std::vector<Part>& parts)
{
    std::vector<std::string> running;
    std::vector<std::string> leftOut;
    for (const auto& part : parts)
    {
        if (part.error)
        {
            leftOut.push_back(part.name + " (" + oneLine(*part.error) + ")");
        }
        else
        {
            running.push_back(part.name);
        }
    }
    if (leftOut.empty())
    {
        return "running with " + joined(running);
    }
    return "running without " + joined(leftOut);
}

} // namespace startup_status
