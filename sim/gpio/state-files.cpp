/*
 * Reads, replaces, appends to and removes files by path, and reports failures as std::system_error
 * with the errno and the path. Opening, closing and access checks go through the real wrappers;
 * read, write, rename, unlink and mkdir are called directly. A missing file is a normal result for
 * read, remove, exists and, without `create`, appendLine.
 */
#include "state-files.hpp"

#include "real-fd.hpp"

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <system_error>
#include <unistd.h>

namespace sim::gpio::files
{

namespace
{

[[noreturn]] void fail(int error, const std::string& what)
{
    throw std::system_error(error, std::generic_category(), what);
}

void writeAll(int fd, std::string_view bytes, const std::string& path)
{
    // write may take fewer bytes than asked: if 4 of 10 are written, the next round sends the
    // remaining 6.
    while (!bytes.empty())
    {
        ssize_t size = ::write(fd, bytes.data(), bytes.size());
        if (size < 0)
        {
            if (errno == EINTR)
            {
                continue;
            }
            fail(errno, "write " + path);
        }
        bytes.remove_prefix(static_cast<size_t>(size));
    }
}

} // namespace

std::optional<std::string> read(const std::string& path)
{
    RealFd fd(real::open(path.c_str(), O_RDONLY | O_CLOEXEC, 0));
    if (!fd)
    {
        if (errno == ENOENT)
        {
            return std::nullopt;
        }
        fail(errno, "open " + path);
    }
    std::string content;
    std::array<char, 4096> buffer;
    for (;;)
    {
        ssize_t size = ::read(fd.get(), buffer.data(), buffer.size());
        // A short read does not mean the end of the file; 0 does.
        if (size == 0)
        {
            return content;
        }
        if (size > 0)
        {
            content.append(buffer.data(), static_cast<size_t>(size));
        }
        else if (errno != EINTR)
        {
            fail(errno, "read " + path);
        }
    }
}

void replace(const std::string& path, std::string_view content)
{
    // Unique among the processes and threads that write the same file.
    static std::atomic<unsigned> counter{0};
    // Beside the target, because rename cannot cross file systems. In process 42 the first call
    // uses `path.new.42.0`, the second `path.new.42.1`.
    auto aside = path + ".new." + std::to_string(::getpid()) + "." +
                 std::to_string(counter++);
    {
        // The inner block closes this fd before the rename.
        RealFd fd(real::open(aside.c_str(),
                             O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
        if (!fd)
        {
            fail(errno, "open " + aside);
        }
        writeAll(fd.get(), content, aside);
    }
    if (std::rename(aside.c_str(), path.c_str()) < 0)
    {
        // Saved first, since unlink may change errno.
        int error = errno;
        ::unlink(aside.c_str());
        fail(error, "rename to " + path);
    }
}

void appendLine(const std::string& path, std::string_view line, bool create)
{
    int flags = O_WRONLY | O_APPEND | O_CLOEXEC | (create ? O_CREAT : 0);
    RealFd fd(real::open(path.c_str(), flags, 0644));
    if (!fd)
    {
        if (!create && errno == ENOENT)
        {
            return;
        }
        fail(errno, "open " + path);
    }
    std::string text(line);
    text += '\n';
    // One write instead of writeAll: in a loop, another process's line could land between two
    // parts.
    ssize_t size = ::write(fd.get(), text.data(), text.size());
    if (size != static_cast<ssize_t>(text.size()))
    {
        // A short write sets no errno, so it is reported as EIO.
        fail(size < 0 ? errno : EIO, "append to " + path);
    }
}

void remove(const std::string& path)
{
    if (::unlink(path.c_str()) < 0 && errno != ENOENT)
    {
        fail(errno, "unlink " + path);
    }
}

void makeDirectory(const std::string& path)
{
    // Creates just the last component; a missing parent throws with ENOENT.
    if (::mkdir(path.c_str(), 0755) < 0 && errno != EEXIST)
    {
        fail(errno, "mkdir " + path);
    }
}

bool exists(const std::string& path)
{
    if (real::access(path.c_str(), F_OK) == 0)
    {
        return true;
    }
    // Failing to look, for instance with EACCES on a parent directory, does not count as absent.
    if (errno != ENOENT)
    {
        fail(errno, "access " + path);
    }
    return false;
}

} // namespace sim::gpio::files
