/*
 * Starts a program with its output on a pipe or a pseudo-terminal and turns that stream into lines
 * a test can wait for. The waits get their data through readMore, which collects bytes in
 * `partial`, moves whole lines to `complete` and sets `ended` at the end of the stream. Lines stay
 * in `complete` and are searched by index, so a later wait can go back to them. Each wait turns
 * its deadline into one fixed time point that covers all its polls.
 */
#include "piped-process.hpp"

#include "process.hpp"
#include "system-error.hpp"

#include <sys/syscall.h>
#include <sys/wait.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <stdexcept>
#include <unistd.h>

namespace sim
{

namespace
{

using Clock = std::chrono::steady_clock;

// Rounds up, so that 0.3 ms left becomes 1 and not a poll that returns at once. A past deadline
// gives 0, because a negative timeout would make poll wait forever.
int remainingMs(Clock::time_point until)
{
    auto left =
        std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// This process's environment, with TERM as `terminal` names its type.
std::vector<std::string> terminalEnvironment(const PseudoTerminal& terminal)
{
    auto environment = environmentWith({"TERM=" + terminal.type.value_or("")});
    if (!terminal.type)
    {
        std::erase(environment, "TERM=");
    }
    return environment;
}

// Starts `argv` writing its stdout into a new pipe, or a new
// pseudo-terminal that is its stdin too, whose other end goes to `output`;
// SIGTERM if the test dies. The child's end is closed here once it has it,
// so that the output ends with the child.
ChildProcess spawnPiped(const std::vector<std::string>& argv,
                        const std::optional<PseudoTerminal>& terminal,
                        UniqueFd& output)
{
    UniqueFd childEnd;
    if (terminal)
    {
        winsize size{};
        size.ws_col = terminal->columns;
        size.ws_row = terminal->rows;
        int master = -1;
        int slave = -1;
        if (::openpty(&master, &slave, nullptr, nullptr, &size) < 0)
        {
            throwErrno("openpty");
        }
        // openpty has no close-on-exec flag to pass, as pipe2 has below, so both ends get it right
        // afterwards, before the spawn.
        output.reset(master);
        childEnd.reset(slave);
        ::fcntl(master, F_SETFD, FD_CLOEXEC);
        ::fcntl(slave, F_SETFD, FD_CLOEXEC);
    }
    else
    {
        std::array<int, 2> pipeFds{};
        if (::pipe2(pipeFds.data(), O_CLOEXEC) < 0)
        {
            throwErrno("pipe2");
        }
        output.reset(pipeFds[0]);
        childEnd.reset(pipeFds[1]);
    }
    SpawnRequest request;
    request.argv = argv;
    request.env =
        terminal ? terminalEnvironment(*terminal) : environmentWith({});
    if (terminal)
    {
        request.stdinFd = childEnd.get();
    }
    request.stdoutFd = childEnd.get();
    request.stderrFd = STDERR_FILENO;
    request.parentDeathSignal = SIGTERM;
    return ChildProcess::spawn(request);
}

} // namespace

PipedProcess::PipedProcess(const std::vector<std::string>& argv,
                           const std::optional<PseudoTerminal>& terminal) :
    onTerminal(terminal.has_value()),
    child(spawnPiped(argv, terminal, output))
{
}

PipedProcess::~PipedProcess()
{
    // ChildProcess then reaps it.
    child.signal(SIGKILL);
}

std::string
PipedProcess::waitLine(const std::function<bool(std::string_view)>& pred,
                       std::chrono::milliseconds deadline)
{
    // Passed by reference, so it also moves past the lines `pred` refused: with a, b and c read
    // and b accepted, it ends at 2 and the next wait starts at c.
    return waitFrom(nextLine, pred, deadline);
}

std::string PipedProcess::waitLineSinceStart(
    const std::function<bool(std::string_view)>& pred,
    std::chrono::milliseconds deadline)
{
    size_t from = 0;
    return waitFrom(from, pred, deadline);
}

std::string
PipedProcess::waitFrom(size_t& from,
                       const std::function<bool(std::string_view)>& pred,
                       std::chrono::milliseconds deadline)
{
    auto until = Clock::now() + deadline;
    while (true)
    {
        // Lines already read are searched before any new read, so a match among them is found even
        // if the deadline has passed. `pred` sees whole lines only: a prompt without a newline
        // stays in `partial`.
        for (; from < complete.size(); ++from)
        {
            if (pred(complete[from]))
            {
                return complete[from++];
            }
        }
        if (!readMore(until))
        {
            throw std::runtime_error(
                std::string(ended ? "the output ended" : "deadline passed") +
                " without the line; output:\n" + transcript());
        }
    }
}

void PipedProcess::signal(int signo) const
{
    child.signal(signo);
}

void PipedProcess::type(std::string_view keys) const
{
    requireTerminal();
    if (::write(output.get(), keys.data(), keys.size()) !=
        static_cast<ssize_t>(keys.size()))
    {
        throwErrno("write to the terminal");
    }
}

// The master side answers for the terminal's settings.
termios PipedProcess::terminalSettings() const
{
    // This object keeps the master side open, so the settings can still be read after the program
    // has exited.
    requireTerminal();
    termios settings{};
    if (::tcgetattr(output.get(), &settings) < 0)
    {
        throwErrno("tcgetattr");
    }
    return settings;
}

int PipedProcess::wait(std::chrono::milliseconds deadline)
{
    // The output is drained before the exit is awaited, as a program blocked on a full pipe would
    // never exit. Both steps share the deadline: if reading takes 3 s of 10, 7 are left for the
    // exit.
    auto until = Clock::now() + deadline;
    while (!ended)
    {
        // readMore returns false at the end of the output too, so `ended` is looked at again to
        // tell that from the deadline.
        if (!readMore(until) && !ended)
        {
            throw std::runtime_error("the output did not end; output:\n" +
                                     transcript());
        }
    }
    // A pidfd becomes readable when its process terminates, so the deadline holds for the exit as
    // well, before the status is collected.
    pollfd exited{child.pidFd(), POLLIN, 0};
    if (::poll(&exited, 1, remainingMs(until)) <= 0)
    {
        throw std::runtime_error("the program did not exit");
    }
    int status = child.reap();
    // A program killed by SIGTERM (15) gives 143, as in a shell.
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
}

bool PipedProcess::readMore(Clock::time_point until)
{
    if (ended)
    {
        return false;
    }
    // A hangup wakes poll even though only POLLIN is asked for, so the end of the output is
    // noticed by the read below.
    pollfd readable{output.get(), POLLIN, 0};
    int ready = ::poll(&readable, 1, remainingMs(until));
    if (ready < 0)
    {
        throwErrno("poll");
    }
    if (ready == 0)
    {
        return false;
    }
    std::array<char, 4096> buffer{};
    ssize_t size = ::read(output.get(), buffer.data(), buffer.size());
    // A pseudo-terminal whose other side is closed everywhere reports EIO.
    if (size < 0 && !(onTerminal && errno == EIO))
    {
        throwErrno("read");
    }
    if (size <= 0)
    {
        ended = true;
        return false;
    }
    // A read may end anywhere in a line. With "x" left over and "ab\ncd" read, "xab" becomes a
    // line and "cd" waits for its newline, so true promises new bytes, not a new line.
    partial.append(buffer.data(), static_cast<size_t>(size));
    for (auto end = partial.find('\n'); end != std::string::npos;
         end = partial.find('\n'))
    {
        complete.push_back(partial.substr(0, end));
        partial.erase(0, end + 1);
    }
    return true;
}

void PipedProcess::requireTerminal() const
{
    if (!onTerminal)
    {
        throw std::logic_error("the program runs without a terminal");
    }
}

std::string PipedProcess::transcript() const
{
    std::string text;
    for (const auto& line : complete)
    {
        text += line + "\n";
    }
    // The unfinished last line is in no entry of `complete`, so it is added here for the error
    // messages to show.
    return text + partial;
}

} // namespace sim
