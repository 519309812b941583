#pragma once

#include "child-process.hpp"
#include "unique-fd.hpp"

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <termios.h>
#include <vector>

namespace sim
{

// The pseudo-terminal a program runs on: its size, and the terminal type
// that TERM names to it (nothing: TERM unset).
struct PseudoTerminal
{
    unsigned short columns = 80;
    unsigned short rows = 24;
    std::optional<std::string> type = "xterm";
};

// A program whose stdout the test reads line by line as it writes, with
// deadlines (stdin is /dev/null, stderr the test's). Given a pseudo-terminal,
// its stdin and stdout are a new one instead, which the test types on; the
// lines then end in "\r" and carry the terminal's control sequences. It gets
// SIGTERM if the test dies, and SIGKILL from the destructor if it still runs.
class PipedProcess
{
  public:
    explicit PipedProcess(
        const std::vector<std::string>& argv,
        const std::optional<PseudoTerminal>& terminal = std::nullopt);
    ~PipedProcess();
    PipedProcess(const PipedProcess&) = delete;
    PipedProcess& operator=(const PipedProcess&) = delete;

    pid_t pid() const
    {
        return child.pid();
    }
    // The first line after the ones an earlier wait returned that `pred`
    // accepts; throws with everything read so far at the deadline or at the
    // end of the output.
    std::string waitLine(const std::function<bool(std::string_view)>& pred,
                         std::chrono::milliseconds deadline);
    // Like waitLine, but also takes a line from before the last wait, and
    // leaves the place where the next waitLine starts.
    std::string
    waitLineSinceStart(const std::function<bool(std::string_view)>& pred,
                       std::chrono::milliseconds deadline);
    // Every complete line read so far.
    const std::vector<std::string>& lines() const
    {
        return complete;
    }
    void signal(int signo) const;
    // Types `keys` on the pseudo-terminal.
    void type(std::string_view keys) const;
    // The pseudo-terminal's settings now (echo, line editing...).
    termios terminalSettings() const;
    // Reads the output to its end (every writer gone, the program's
    // children too), then returns the exit status (128 + signal if killed);
    // throws at the deadline.
    int wait(std::chrono::milliseconds deadline);

  private:
    // Reads what is there, blocking until `until`; false at the end of the
    // output or the deadline.
    bool readMore(std::chrono::steady_clock::time_point until);
    // The first line at or after `from` that `pred` accepts, read until
    // the deadline; `from` ends past it.
    std::string waitFrom(size_t& from,
                         const std::function<bool(std::string_view)>& pred,
                         std::chrono::milliseconds deadline);
    std::string transcript() const;
    void requireTerminal() const;

    // Declared before the child, which is started writing into it: the
    // pipe's read end, or the pseudo-terminal's master side.
    UniqueFd output;
    bool onTerminal;
    ChildProcess child;
    bool ended = false;
    std::string partial;
    std::vector<std::string> complete;
    size_t nextLine = 0;
};

} // namespace sim
