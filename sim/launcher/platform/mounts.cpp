/*
 * Wraps the system calls that assemble the platform's file system and turns their failures into
 * exceptions that say which step went wrong. enterPrivateNamespace() has to run before the
 * mounting functions, whose mounts would otherwise appear in the namespace the process started in.
 */
#include "platform/mounts.hpp"

#include "system-error.hpp"
#include "unique-fd.hpp"

#include <sys/mount.h>
#include <sys/stat.h>

#include <fcntl.h>
#include <filesystem>
#include <sched.h>

namespace sim::mounts
{

void enterPrivateNamespace()
{
    if (::unshare(CLONE_NEWNS) < 0)
    {
        throwErrno("unshare(CLONE_NEWNS)");
    }
    // The new namespace copies the propagation type of its mounts, so shared ones would still pass
    // on later mounts. MS_REC extends the change to every mount below /.
    if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) < 0)
    {
        throwErrno("make / rprivate");
    }
}

void mountTmpfs(const std::string& target, const std::string& options)
{
    if (::mount("tmpfs", target.c_str(), "tmpfs", MS_NOSUID, options.c_str()) <
        0)
    {
        throwErrno("mount tmpfs on " + target);
    }
}

void bindMount(const std::string& source, const std::string& target)
{
    if (::mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) < 0)
    {
        throwErrno("bind " + source + " on " + target);
    }
}

void moveMount(const std::string& source, const std::string& target)
{
    // Mounts below `source` move along with it. The kernel refuses the move if the parent mount is
    // shared, so this relies on the private propagation set above.
    if (::mount(source.c_str(), target.c_str(), nullptr, MS_MOVE, nullptr) < 0)
    {
        throwErrno("move mount " + source + " to " + target);
    }
}

void mountOverlay(const std::string& lower, const std::string& upper,
                  const std::string& work, const std::string& target)
{
    auto options =
        "lowerdir=" + lower + ",upperdir=" + upper + ",workdir=" + work;
    if (::mount("overlay", target.c_str(), "overlay", 0, options.c_str()) < 0)
    {
        throwErrno("mount overlay on " + target);
    }
}

void makeDirectories(const std::string& path, unsigned mode)
{
    std::error_code error;
    std::filesystem::create_directories(path, error);
    if (error)
    {
        throw std::system_error(error, "mkdir -p " + path);
    }
    // create_directories() subjects new directories to the umask and leaves existing ones alone,
    // so the mode is set here, on the last directory only: for "/a/b" with 0700, /a is not
    // changed.
    if (::chmod(path.c_str(), mode) < 0)
    {
        throwErrno("chmod " + path);
    }
}

void createEmptyFile(const std::string& path)
{
    writeFile(path, "");
}

void writeFile(const std::string& path, const std::string& content)
{
    UniqueFd fd(
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!fd)
    {
        throwErrno("create " + path);
    }
    if (::write(fd.get(), content.data(), content.size()) !=
        static_cast<ssize_t>(content.size()))
    {
        throwErrno("write " + path);
    }
}

void createSymlink(const std::string& target, const std::string& link)
{
    if (::symlink(target.c_str(), link.c_str()) < 0)
    {
        throwErrno("symlink " + link);
    }
}

} // namespace sim::mounts
