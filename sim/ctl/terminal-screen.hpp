#pragma once

#include "screen-layout.hpp"
#include "terminal-controls.hpp"

#include <optional>
#include <string>
#include <termios.h>
#include <vector>

namespace sim::ctl
{

// Takes a terminal over for a view that redraws in place: the alternate
// screen and no cursor where the terminal has them, no echo of what is
// typed, and each key readable as it is typed (no line editing; Ctrl-C
// still interrupts). Gives the terminal back as it was on destruction (and
// drops what was typed meanwhile, so that it does not reach the shell).
class TerminalScreen
{
  public:
    // `fd` must be a terminal, `controls` its own (terminalControls).
    TerminalScreen(int fd, TerminalControls controls);
    ~TerminalScreen();
    TerminalScreen(const TerminalScreen&) = delete;
    TerminalScreen& operator=(const TerminalScreen&) = delete;

    observe::ScreenSize size() const;
    // Replaces the screen's contents with `lines` in one write.
    void draw(const std::vector<std::string>& lines);

  private:
    void write(const std::string& bytes) const;

    int fd;
    TerminalControls controls;
    std::optional<termios> saved;
};

} // namespace sim::ctl
