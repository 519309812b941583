/*
 * Finds or creates the launcher's state directory, holds a lock on it and removes it at the end if
 * it is temporary. prepareStateDirectory() resolves the path and refuses one the platform would
 * cover; StateDirectory then locks the result, and removeIfMade() cleans up both after a failed
 * lock and on destruction.
 */
#include "platform/state-directory.hpp"

#include "system-error.hpp"

#include <array>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <stdexcept>
#include <string_view>

namespace sim
{

bool isHiddenInsidePlatform(const std::string& absolutePath)
{
    constexpr std::array<std::string_view, 3> covered = {"/dev", "/run",
                                                         "/sys"};
    for (auto top : covered)
    {
        // The slash test compares whole path components: after "/dev", index 4 is "/" in
        // "/dev/shm", which is covered, but "e" in "/devel", which is not.
        if (absolutePath == top ||
            (absolutePath.starts_with(top) && absolutePath[top.size()] == '/'))
        {
            return true;
        }
    }
    return false;
}

namespace
{

void rejectHidden(const std::string& path)
{
    if (isHiddenInsidePlatform(path))
    {
        throw std::runtime_error("the state directory must not lie under "
                                 "/dev, /run or /sys: " +
                                 path);
    }
}

} // namespace

std::string prepareStateDirectory(const std::string& requested)
{
    std::string path = requested;
    if (!path.empty())
    {
        // Checked before creating anything, and again once symlinks are
        // resolved.
        rejectHidden(
            std::filesystem::weakly_canonical(std::filesystem::absolute(path))
                .string());
    }
    if (path.empty())
    {
        std::string pattern = "/tmp/velkorn-sim.XXXXXX";
        // mkdtemp() replaces the X's in place, so `pattern` holds the real name afterwards.
        if (!::mkdtemp(pattern.data()))
        {
            throwErrno("mkdtemp " + pattern);
        }
        path = pattern;
    }
    else
    {
        std::error_code error;
        std::filesystem::create_directories(path, error);
        if (error)
        {
            throw std::system_error(error, "mkdir -p " + path);
        }
    }
    // realpath() needs the directory to exist, hence the creation above, and allocates its result,
    // hence the free() below.
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (!resolved)
    {
        throwErrno("realpath " + path);
    }
    std::string canonical(resolved);
    std::free(resolved);
    rejectHidden(canonical);
    return canonical;
}

// `lock` is declared last and so initialized last: lockOrRemove() reads the other two members.
// Only an empty `requested` with `keep` false leads to removal.
StateDirectory::StateDirectory(const std::string& requested, bool keep) :
    canonical(prepareStateDirectory(requested)),
    removeAtEnd(requested.empty() && !keep), lock(lockOrRemove())
{
}

StateDirectory::~StateDirectory()
{
    removeIfMade();
}

// The destructor does not run when the lock fails.
StateLock StateDirectory::lockOrRemove() const
{
    try
    {
        return StateLock(canonical);
    }
    catch (...)
    {
        removeIfMade();
        throw;
    }
}

void StateDirectory::removeIfMade() const noexcept
{
    if (!removeAtEnd)
    {
        return;
    }
    // Failures are printed rather than thrown, since this runs in the destructor and while
    // lockOrRemove() is passing on another exception.
    std::error_code error;
    std::filesystem::remove_all(canonical, error);
    if (error)
    {
        std::cerr << "velkorn-sim: removing " << canonical << ": "
                  << error.message() << "\n";
    }
}

} // namespace sim
