/*
 * Takes an exclusive, non-blocking flock on the lock file of a state directory and then writes the
 * caller's PID into it, so that a launcher that is refused can name the holder.
 */
#include "platform/state-lock.hpp"

#include "state-dir.hpp"
#include "system-error.hpp"

#include <sys/file.h>

#include <array>
#include <fcntl.h>
#include <unistd.h>

namespace sim
{

namespace
{

// The holder writes its PID once it has the lock, so the file may still be
// empty: then the PID is not known.
std::string holderOf(int fd)
{
    std::array<char, 32> buffer{};
    ssize_t size = ::pread(fd, buffer.data(), buffer.size() - 1, 0);
    std::string text(buffer.data(), size > 0 ? static_cast<size_t>(size) : 0);
    auto end = text.find('\n');
    // Without a newline the PID may be only partly written, so it counts as unknown.
    return end == std::string::npos ? "" : text.substr(0, end);
}

} // namespace

StateLock::StateLock(const std::string& dir)
{
    auto path = state_dir::pathIn(dir, state_dir::lock);
    // Opened without O_TRUNC: until the lock is taken, the file may hold the PID of a running
    // launcher, which holderOf() reads for the refusal below.
    file.reset(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
    if (!file)
    {
        throwErrno("open " + path);
    }
    if (::flock(file.get(), LOCK_EX | LOCK_NB) < 0)
    {
        if (errno != EWOULDBLOCK)
        {
            throwErrno("lock " + path);
        }
        auto holder = holderOf(file.get());
        throw StateDirectoryInUse(
            dir + " is in use by another velkorn-sim" +
            (holder.empty() ? "" : " (PID " + holder + ")") +
            "; stop that one or give another --dir");
    }
    auto pid = std::to_string(::getpid()) + "\n";
    if (::ftruncate(file.get(), 0) < 0 ||
        ::pwrite(file.get(), pid.data(), pid.size(), 0) !=
            static_cast<ssize_t>(pid.size()))
    {
        throwErrno("write " + path);
    }
}

} // namespace sim
