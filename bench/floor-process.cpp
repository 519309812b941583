/*
 * Starts the floor server through the stamping wrapper with its stdout on a pipe, and later reads
 * the first line of that pipe to learn when the program was exec'd. The line is consumed by
 * reading it, so the time can be asked for once per process.
 */
#include "floor-process.hpp"

#include "platform/platform-paths.hpp"
#include "stamp-line.hpp"
#include "system-error.hpp"

#include <array>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <unistd.h>

namespace bench
{
namespace
{

// Starts the floor server on `platform`, serving `mailboxRegisters`
// registers, with its stdout on a new pipe, whose read end goes to
// `stdoutPipe`.
sim::ChildProcess spawnFloor(sim::Platform& platform, size_t mailboxRegisters,
                             sim::UniqueFd& stdoutPipe)
{
    std::array<int, 2> ends{};
    if (::pipe2(ends.data(), O_CLOEXEC) < 0)
    {
        sim::throwErrno("pipe2");
    }
    stdoutPipe.reset(ends[0]);
    // Closed when this function returns: a write end left open here would keep read() from
    // reporting end of file once the child is gone.
    sim::UniqueFd writeEnd(ends[1]);
    sim::SpawnRequest request;
    // The wrapper execs the floor server in its own process, so the child's pid is also the
    // server's.
    request.argv = {EXEC_STAMP_PATH, FLOOR_SERVER_PATH, "--mailbox-device",
                    std::string(sim::paths::floorMailboxDevice),
                    std::to_string(mailboxRegisters)};
    // sd_bus_open() in the server chooses the system bus by this variable.
    request.env = sim::environmentWith({"DBUS_STARTER_BUS_TYPE=system"});
    request.stdoutFd = writeEnd.get();
    request.stderrFd = STDERR_FILENO;
    return platform.spawnInside(request);
}

} // namespace

FloorProcess::FloorProcess(sim::Platform& platform, size_t mailboxRegisters) :
    child(spawnFloor(platform, mailboxRegisters, stdoutPipe))
{
}

Clock::time_point FloorProcess::execTime(Clock::time_point deadline)
{
    std::string line;
    for (;;)
    {
        // Rounds down to whole milliseconds: with 0.6 ms left the count is 0 and the wait ends as
        // at the deadline.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - Clock::now());
        pollfd readable{stdoutPipe.get(), POLLIN, 0};
        if (left.count() <= 0 ||
            ::poll(&readable, 1, static_cast<int>(left.count())) <= 0)
        {
            throw std::runtime_error("no exec stamp from the floor server");
        }
        // One byte at a time, so that nothing after the newline is taken from the pipe.
        char byte = 0;
        if (::read(stdoutPipe.get(), &byte, 1) != 1)
        {
            throw std::runtime_error("the floor server closed its stdout");
        }
        if (byte == '\n')
        {
            break;
        }
        line += byte;
    }
    auto stamp = parseStampLine(line);
    if (!stamp)
    {
        throw std::runtime_error("not an exec stamp: " + line);
    }
    return *stamp;
}

} // namespace bench
