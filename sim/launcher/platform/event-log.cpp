/*
 * Creates or empties the events file on construction, then appends each event as a line, throwing
 * if opening or writing fails.
 */
#include "platform/event-log.hpp"

#include "system-error.hpp"

#include <fcntl.h>

namespace sim
{

EventLog::EventLog(const std::string& path) :
    fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC,
              0644))
{
    if (!fd)
    {
        throwErrno("open " + path);
    }
}

void EventLog::add(std::string_view event)
{
    // Event and newline share one buffer, so one call carries both.
    std::string line(event);
    line += '\n';
    if (::write(fd.get(), line.data(), line.size()) !=
        static_cast<ssize_t>(line.size()))
    {
        throwErrno("write to the events log");
    }
}

} // namespace sim
