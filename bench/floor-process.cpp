#include "floor-process.hpp"

#include "process.hpp"
#include "stamp-line.hpp"
#include "system-error.hpp"

#include <sys/wait.h>

#include <array>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <vector>

namespace bench
{
namespace
{

std::vector<char*> pointers(std::vector<std::string>& words)
{
    std::vector<char*> result;
    result.reserve(words.size() + 1);
    for (auto& word : words)
    {
        result.push_back(word.data());
    }
    result.push_back(nullptr);
    return result;
}

} // namespace

FloorProcess::FloorProcess(const std::string& busAddress,
                           size_t mailboxRegisters)
{
    std::array<int, 2> ends{};
    if (::pipe2(ends.data(), O_CLOEXEC) < 0)
    {
        sim::throwErrno("pipe2");
    }
    stdoutPipe.reset(ends[0]);
    sim::UniqueFd writeEnd(ends[1]);

    std::vector<std::string> argv = {EXEC_STAMP_PATH, FLOOR_SERVER_PATH,
                                     std::to_string(mailboxRegisters)};
    std::vector<std::string> env =
        sim::environmentWith({"DBUS_SYSTEM_BUS_ADDRESS=" + busAddress,
                              "DBUS_STARTER_BUS_TYPE=system"});
    auto argvPointers = pointers(argv);
    auto envPointers = pointers(env);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, writeEnd.get(), STDOUT_FILENO);
    int r = ::posix_spawn(&child, argvPointers[0], &actions, nullptr,
                          argvPointers.data(), envPointers.data());
    posix_spawn_file_actions_destroy(&actions);
    if (r != 0)
    {
        throw std::system_error(r, std::generic_category(),
                                "spawn the floor server");
    }
}

FloorProcess::~FloorProcess()
{
    ::kill(child, SIGTERM);
    int status = 0;
    ::waitpid(child, &status, 0);
}

Clock::time_point FloorProcess::execTime(Clock::time_point deadline)
{
    std::string line;
    for (;;)
    {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - Clock::now());
        pollfd readable{stdoutPipe.get(), POLLIN, 0};
        if (left.count() <= 0 ||
            ::poll(&readable, 1, static_cast<int>(left.count())) <= 0)
        {
            throw std::runtime_error("no exec stamp from the floor server");
        }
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
