#pragma once

#include <optional>
#include <string>

namespace sim::ctl
{

// What a view that redraws in place sends the terminal, as terminfo has it
// for the terminal that TERM names (padding included). A capability the
// terminal lacks is left out: without an alternate screen the last frame
// stays when the view ends, without cursor hiding the cursor shows.
struct TerminalControls
{
    std::string enter; // the alternate screen, the cursor hidden
    std::string leave; // back as before `enter`
    std::string home;  // the cursor to the top left corner
    std::string clearToLineEnd;
    std::string clearBelow;
};

// The controls of the terminal on `fd`, or nothing if TERM is unset or
// unknown to terminfo, or names a terminal that cannot redraw in place
// (dumb, a printer): its user gets plain lines then, as on a pipe.
std::optional<TerminalControls> terminalControls(int fd);

} // namespace sim::ctl
