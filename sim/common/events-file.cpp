/*
 * Tails the events file, using inotify on its directory to learn when to look again. Callers
 * alternate lines and waitForChange: lines reads what was appended since its last call, and a
 * change that arrives before the wait begins stays queued in inotify, so the wait returns at once.
 */
#include "events-file.hpp"

#include "state-dir.hpp"
#include "system-error.hpp"

#include <sys/inotify.h>

#include <array>
#include <fcntl.h>
#include <poll.h>

namespace sim
{

EventsFile::EventsFile(const std::string& dir) :
    eventsPath(dir + "/" + std::string(state_dir::events)),
    inotify(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK))
{
    if (!inotify)
    {
        throwErrno("inotify_init1");
    }
    if (::inotify_add_watch(inotify.get(), dir.c_str(), IN_CREATE | IN_MODIFY) <
        0)
    {
        throwErrno("inotify_add_watch " + dir);
    }
}

// The result refers to the growing member list, so a later call can invalidate iterators into it.
const std::vector<std::string>& EventsFile::lines()
{
    UniqueFd fd(::open(eventsPath.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd)
    {
        return knownLines; // the launcher has not created it yet
    }
    std::array<char, 8192> buffer;
    ssize_t size;
    while ((size = ::pread(fd.get(), buffer.data(), buffer.size(),
                           readOffset)) > 0)
    {
        readOffset += size;
        partialLine.append(buffer.data(), static_cast<size_t>(size));
    }
    size_t start = 0;
    for (auto end = partialLine.find('\n'); end != std::string::npos;
         end = partialLine.find('\n', start))
    {
        knownLines.push_back(partialLine.substr(start, end - start));
        start = end + 1;
    }
    // Keeps the text after the last newline: once "a\nb" is read, "a" is a line and "b" waits for
    // its rest.
    partialLine.erase(0, start);
    return knownLines;
}

bool EventsFile::waitForChange(int otherFd, Clock::time_point until)
{
    auto remaining =
        std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
    if (remaining.count() <= 0)
    {
        return false;
    }
    std::array<pollfd, 2> fds = {pollfd{inotify.get(), POLLIN, 0},
                                 pollfd{otherFd, POLLIN, 0}};
    int ready =
        ::poll(fds.data(), fds.size(), static_cast<int>(remaining.count()));
    if (ready < 0 && errno != EINTR)
    {
        throwErrno("poll");
    }
    // Drain the notifications; lines() rereads the file anyway.
    std::array<char, 4096> buffer;
    // The descriptor is non-blocking, so the loop ends when the queue is empty; notifications left
    // unread would make the next poll return at once.
    while (::read(inotify.get(), buffer.data(), buffer.size()) > 0)
    {
    }
    return ready != 0;
}

} // namespace sim
