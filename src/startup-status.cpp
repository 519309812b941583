/*
 * Sums up the start of a set of parts as one line of text. A part is judged by its configured flag
 * first and by its error second, so an unconfigured part never counts as failed. The resulting
 * lists are joined with commas into a single status.
 */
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
    std::vector<std::string> notConfigured;
    for (const auto& part : parts)
    {
        if (!part.configured)
        {
            notConfigured.push_back(part.name);
        }
        else if (part.error)
        {
            leftOut.push_back(part.name + " (" + oneLine(*part.error) + ")");
        }
        else
        {
            running.push_back(part.name);
        }
    }
    // One failure decides the wording: with "a" running and "b" failed with "x", the text is
    // "running without b (x)" and "a" is not named.
    std::string status = leftOut.empty() ? "running with " + joined(running)
                                         : "running without " + joined(leftOut);
    if (!notConfigured.empty())
    {
        status += "; " + joined(notConfigured) + " not configured";
    }
    return status;
}

} // namespace startup_status
