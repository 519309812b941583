/*
 * Follows a growing text file. lines() reads what was appended since its last call and returns the
 * complete lines so far; waitForChange sleeps until the directory or another fd has news.
 * Notifications queue up from construction on, so a change between lines() and the next wait still
 * ends that wait.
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
    path_(dir + "/" + std::string(state_dir::events)),
    inotify_(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK))
{
    if (!inotify_)
    {
        throwErrno("inotify_init1");
    }
    // The directory is watched because the file may not exist yet.
    if (::inotify_add_watch(inotify_.get(), dir.c_str(),
                            IN_CREATE | IN_MODIFY) < 0)
    {
        throwErrno("inotify_add_watch " + dir);
    }
}

const std::vector<std::string>& EventsFile::lines()
{
    UniqueFd fd(::open(path_.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd)
    {
        return lines_; // the launcher has not created it yet
    }
    std::array<char, 8192> buffer;
    ssize_t size;
    while ((size = ::pread(fd.get(), buffer.data(), buffer.size(), offset_)) >
           0)
    {
        offset_ += size;
        partial_.append(buffer.data(), static_cast<size_t>(size));
    }
    // From "a\nb\nc" this takes a and b; c waits in partial_ for its newline.
    size_t start = 0;
    for (auto end = partial_.find('\n'); end != std::string::npos;
         end = partial_.find('\n', start))
    {
        lines_.push_back(partial_.substr(start, end - start));
        start = end + 1;
    }
    partial_.erase(0, start);
    return lines_;
}

bool EventsFile::waitForChange(int otherFd, Clock::time_point until)
{
    // Rounded up: 0.4 ms cut to 0 would make the caller spin until the deadline.
    auto remaining =
        std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
    if (remaining.count() <= 0)
    {
        return false;
    }
    std::array<pollfd, 2> fds = {pollfd{inotify_.get(), POLLIN, 0},
                                 pollfd{otherFd, POLLIN, 0}};
    int ready =
        ::poll(fds.data(), fds.size(), static_cast<int>(remaining.count()));
    if (ready < 0 && errno != EINTR)
    {
        throwErrno("poll");
    }
    // Drain the notifications; lines() rereads the file anyway.
    std::array<char, 4096> buffer;
    // The fd is nonblocking, so read fails once the queue is empty. Notifications left there would
    // end the next poll at once.
    while (::read(inotify_.get(), buffer.data(), buffer.size()) > 0)
    {
    }
    // An interrupted poll also gives true, so the caller must check for itself what changed.
    return ready != 0;
}

} // namespace sim
