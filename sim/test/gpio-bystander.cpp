// Test helper run with the GPIO preload: one check, named by the argument,
// that the preload leaves alone what is not a GPIO chip. Prints "ok", or
// what went wrong and exits 1; exits 3 if the preload is not active at all,
// so that no check can pass without it, and 2 on misuse.
//
//   file-io          open/open64/openat with modes, write, read, stat
//   other-ioctls     ioctls on a pipe and GPIO requests on a plain file
//   close            close of unrelated fds, twice, and of -1
//   reused-number    a chip fd closed behind the preload's back: the file
//                    that gets its number is an ordinary file again
//   handle-closed-unseen
//                    a line handle closed behind its back: the line can
//                    be requested again
//   directories      access, stat and scandir of other paths
//   dev-listing      scandir of /dev adds the chips and keeps the rest

#include <linux/gpio.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <stdexcept>
#include <string>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace
{

struct CheckFailed : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

void expect(bool condition, const std::string& what)
{
    if (!condition)
    {
        throw CheckFailed(what + " (errno " + std::to_string(errno) + ")");
    }
}

// A fresh directory of this check, removed with everything in it.
class ScratchDirectory
{
  public:
    ScratchDirectory()
    {
        char pattern[] = "/tmp/velkorn-bystander.XXXXXX";
        expect(::mkdtemp(pattern) != nullptr, "mkdtemp");
        path = pattern;
    }
    ~ScratchDirectory()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    std::string path;
};

std::vector<std::string> scan(const char* directory)
{
    dirent** list = nullptr;
    int count = ::scandir(directory, &list, nullptr, alphasort);
    expect(count >= 0, std::string("scandir ") + directory);
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i)
    {
        names.emplace_back(list[i]->d_name);
        std::free(list[i]);
    }
    std::free(list);
    return names;
}

void checkFileIo()
{
    ScratchDirectory scratch;
    auto path = scratch.path + "/file";
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0640);
    expect(fd >= 0, "open O_CREAT");
    expect(::write(fd, "velkorn", 7) == 7, "write");
    expect(::lseek(fd, 0, SEEK_SET) == 0, "lseek");
    char buffer[8] = {};
    expect(::read(fd, buffer, sizeof(buffer)) == 7 &&
               std::string(buffer) == "velkorn",
           "read back");
    struct stat info
    {
    };
    expect(::fstat(fd, &info) == 0 && info.st_size == 7 &&
               (info.st_mode & 0777) == 0640,
           "fstat size and mode");
    expect(::close(fd) == 0, "close");

    int again = ::open64(path.c_str(), O_RDONLY | O_CLOEXEC);
    expect(again >= 0 && ::close(again) == 0, "open64");
    int directory = ::open(scratch.path.c_str(), O_RDONLY | O_DIRECTORY);
    expect(directory >= 0, "open directory");
    int relative =
        ::openat(directory, "other", O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    expect(relative >= 0 && ::close(relative) == 0, "openat relative");
    expect(::stat((scratch.path + "/other").c_str(), &info) == 0 &&
               (info.st_mode & 0777) == 0600,
           "openat mode");
    expect(::close(directory) == 0, "close directory");
    expect(::open((scratch.path + "/missing").c_str(), O_RDONLY) < 0 &&
               errno == ENOENT,
           "open of a missing file fails with ENOENT");
}

void checkOtherIoctls()
{
    int fds[2];
    expect(::pipe2(fds, O_CLOEXEC) == 0, "pipe2");
    expect(::write(fds[1], "12345", 5) == 5, "write to pipe");
    int pending = 0;
    expect(::ioctl(fds[0], FIONREAD, &pending) == 0 && pending == 5,
           "FIONREAD on a pipe");
    termios terminal{};
    expect(::ioctl(fds[0], TCGETS, &terminal) < 0 && errno == ENOTTY,
           "TCGETS on a pipe fails with ENOTTY");
    gpiochip_info info{};
    expect(::ioctl(fds[0], GPIO_GET_CHIPINFO_IOCTL, &info) < 0 &&
               errno == ENOTTY,
           "a GPIO request on a pipe fails with ENOTTY");
    ::close(fds[0]);
    ::close(fds[1]);
}

void checkClose()
{
    int fds[2];
    expect(::pipe2(fds, O_CLOEXEC) == 0, "pipe2");
    expect(::close(fds[0]) == 0, "close of a pipe end");
    expect(::close(fds[0]) < 0 && errno == EBADF, "second close is EBADF");
    expect(::close(-1) < 0 && errno == EBADF, "close(-1) is EBADF");
    expect(::fcntl(fds[1], F_GETFD) == FD_CLOEXEC,
           "the other end is still open");
    expect(::close(fds[1]) == 0, "close of the other end");
}

void checkReusedNumber()
{
    int chip = ::open("/dev/gpiochip0", O_RDWR | O_CLOEXEC);
    expect(chip >= 0, "open /dev/gpiochip0");
    // Gone without the interposer seeing it, as close_range(2) does.
    expect(::close_range(static_cast<unsigned>(chip),
                         static_cast<unsigned>(chip), 0) == 0,
           "close_range");
    int fds[2];
    expect(::pipe2(fds, O_CLOEXEC) == 0, "pipe2");
    int reused = fds[0] == chip ? fds[0] : fds[1];
    expect(reused == chip, "the chip's number is reused");
    gpiochip_info info{};
    expect(::ioctl(reused, GPIO_GET_CHIPINFO_IOCTL, &info) < 0 &&
               errno == ENOTTY,
           "the reused number is no chip");
    expect(::close(fds[0]) == 0 && ::close(fds[1]) == 0, "close of the pipe");
    expect(::fcntl(reused, F_GETFD) < 0 && errno == EBADF,
           "the reused number is really closed");
}

// A request whose handle fd went unseen: the line is free again.
void checkHandleClosedUnseen()
{
    int chip = ::open("/dev/gpiochip1", O_RDWR | O_CLOEXEC);
    expect(chip >= 0, "open /dev/gpiochip1");
    gpiohandle_request request{};
    request.lineoffsets[0] = 3;
    request.lines = 1;
    request.flags = GPIOHANDLE_REQUEST_OUTPUT;
    expect(::ioctl(chip, GPIO_GET_LINEHANDLE_IOCTL, &request) == 0,
           "first request");
    expect(::close_range(static_cast<unsigned>(request.fd),
                         static_cast<unsigned>(request.fd), 0) == 0,
           "close_range of the handle");
    gpiohandle_request again = request;
    expect(::ioctl(chip, GPIO_GET_LINEHANDLE_IOCTL, &again) == 0,
           "second request");
    expect(::close(again.fd) == 0 && ::close(chip) == 0, "close");
}

void checkDirectories()
{
    ScratchDirectory scratch;
    expect(::access(scratch.path.c_str(), R_OK | W_OK | X_OK) == 0,
           "access of a directory");
    expect(::access((scratch.path + "/missing").c_str(), F_OK) < 0 &&
               errno == ENOENT,
           "access of a missing file");
    struct stat info
    {
    };
    expect(::stat(scratch.path.c_str(), &info) == 0 && S_ISDIR(info.st_mode),
           "stat of a directory");
    expect(::symlink("/dev/null", (scratch.path + "/link").c_str()) == 0,
           "symlink");
    expect(::lstat((scratch.path + "/link").c_str(), &info) == 0 &&
               S_ISLNK(info.st_mode),
           "lstat of a link");
    expect(scan(scratch.path.c_str()) ==
               std::vector<std::string>{".", "..", "link"},
           "scandir of another directory is unchanged");
}

void checkDevListing()
{
    auto names = scan("/dev");
    for (const char* expected : {"gpiochip0", "gpiochip1", "null"})
    {
        expect(std::count(names.begin(), names.end(), expected) == 1,
               std::string("/dev lists ") + expected + " once");
    }
    expect(std::is_sorted(names.begin(), names.end()), "/dev stays sorted");
}

bool preloadActive()
{
    struct stat info
    {
    };
    return ::stat("/dev/gpiochip1", &info) == 0 && S_ISCHR(info.st_mode) &&
           info.st_rdev == makedev(254, 1);
}

} // namespace

int main(int argc, char** argv)
{
    const std::map<std::string, std::function<void()>> checks = {
        {"file-io", checkFileIo},
        {"other-ioctls", checkOtherIoctls},
        {"close", checkClose},
        {"reused-number", checkReusedNumber},
        {"directories", checkDirectories},
        {"dev-listing", checkDevListing},
        {"handle-closed-unseen", checkHandleClosedUnseen},
    };
    auto check = argc == 2 ? checks.find(argv[1]) : checks.end();
    if (check == checks.end())
    {
        std::cerr << "gpio-bystander: name one check; see the top of the "
                     "source\n";
        return 2;
    }
    if (!preloadActive())
    {
        std::cout << "the preload is not active\n";
        return 3;
    }
    try
    {
        check->second();
    }
    catch (const CheckFailed& e)
    {
        std::cout << e.what() << "\n";
        return 1;
    }
    std::cout << "ok\n";
    return 0;
}
