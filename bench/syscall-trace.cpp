#include "syscall-trace.hpp"

#include "child-process.hpp"
#include "system-error.hpp"

#include <linux/gpio.h>

#include <fstream>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <unistd.h>

namespace bench
{
namespace
{

constexpr std::chrono::seconds stopGrace(5);

// How `-X raw` shows a request: its number in hex, an argument of its own.
std::string rawArgument(unsigned long request)
{
    std::ostringstream text;
    text << ", 0x" << std::hex << request << ",";
    return text.str();
}

bool isLineRequest(std::string_view line)
{
    static const std::string v1 = rawArgument(GPIO_GET_LINEHANDLE_IOCTL);
    static const std::string v2 = rawArgument(GPIO_V2_GET_LINE_IOCTL);
    return line.find("ioctl(") != std::string_view::npos &&
           (line.find(v1) != std::string_view::npos ||
            line.find(v2) != std::string_view::npos);
}

bool isCall(std::string_view line)
{
    // Signals ("--- SIGALRM ...") and exits ("+++ exited ...") are the
    // kernel's news, not calls; "<... read resumed>" ends a call counted
    // where it began.
    return !line.empty() && line.find("--- ") == std::string_view::npos &&
           line.find("+++ ") == std::string_view::npos &&
           line.find(" resumed>") == std::string_view::npos;
}

std::vector<std::string> readLines(const std::string& path)
{
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
    {
        lines.push_back(std::move(line));
    }
    return lines;
}

} // namespace

SyscallCount countSyscalls(const std::vector<std::string_view>& lines)
{
    SyscallCount count;
    size_t calls = 0;
    bool started = false;
    for (auto line : lines)
    {
        if (isLineRequest(line))
        {
            // Everything up to here belongs to whole poll periods.
            if (started)
            {
                count.calls = calls;
                ++count.lineRequests;
            }
            started = true;
        }
        if (started && isCall(line))
        {
            ++calls;
        }
    }
    return count;
}

SyscallCount traceSyscalls(pid_t pid, std::chrono::seconds window)
{
    char path[] = "/tmp/velkorn-bench-strace.XXXXXX";
    int fd = ::mkstemp(path);
    if (fd < 0)
    {
        sim::throwErrno("mkstemp");
    }
    ::close(fd);
    sim::SpawnRequest request;
    request.argv = {"strace", "-f",  "-qq",
                    "-X",     "raw", "-o",
                    path,     "-p",  std::to_string(pid)};
    request.env = sim::environmentWith({});
    request.stderrFd = STDERR_FILENO;
    auto strace = sim::ChildProcess::spawn(request);

    // strace ending before the window does means it could not attach.
    pollfd ended{strace.pidFd(), POLLIN, 0};
    int r = ::poll(&ended, 1,
                   static_cast<int>(std::chrono::milliseconds(window).count()));
    bool endedEarly = r > 0;
    if (!endedEarly)
    {
        // strace detaches on SIGTERM, leaving the process as it was.
        strace.stop(stopGrace);
    }
    auto owned = readLines(path);
    ::unlink(path);
    if (endedEarly)
    {
        throw std::runtime_error(
            "strace -p " + std::to_string(pid) +
            " ended at once: " + sim::describeWaitStatus(strace.reap()));
    }
    std::vector<std::string_view> lines(owned.begin(), owned.end());
    return countSyscalls(lines);
}

} // namespace bench
