#include "service-runs.hpp"

#include "system-error.hpp"
#include "unique-fd.hpp"

#include <array>
#include <charconv>
#include <fcntl.h>
#include <string_view>
#include <unistd.h>

namespace sim::observe
{

namespace
{

constexpr std::string_view startedEvent = "service-started ";

} // namespace

ServiceRuns::ServiceRuns(std::string path) : eventsPath(std::move(path))
{
    readNewEvents();
}

bool ServiceRuns::isService(pid_t pid)
{
    if (!pids.contains(pid))
    {
        readNewEvents();
    }
    return pids.contains(pid);
}

void ServiceRuns::readNewEvents()
{
    UniqueFd fd(::open(eventsPath.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd)
    {
        throwErrno("open " + eventsPath);
    }
    std::array<char, 4096> buffer{};
    while (true)
    {
        ssize_t size = ::pread(fd.get(), buffer.data(), buffer.size(), offset);
        if (size < 0)
        {
            throwErrno("read " + eventsPath);
        }
        if (size == 0)
        {
            break;
        }
        offset += size;
        partialLine.append(buffer.data(), static_cast<size_t>(size));
    }
    size_t start = 0;
    for (size_t end = partialLine.find('\n'); end != std::string::npos;
         start = end + 1, end = partialLine.find('\n', start))
    {
        std::string_view line(partialLine.data() + start, end - start);
        if (line.starts_with(startedEvent))
        {
            line.remove_prefix(startedEvent.size());
            pid_t pid = 0;
            auto [rest, error] =
                std::from_chars(line.data(), line.data() + line.size(), pid);
            if (error == std::errc() && rest == line.data() + line.size())
            {
                pids.insert(pid);
            }
        }
    }
    partialLine.erase(0, start);
}

} // namespace sim::observe
