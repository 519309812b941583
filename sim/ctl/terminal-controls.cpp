#include "terminal-controls.hpp"

#include <cstdint>
#include <curses.h>
#include <term.h>

namespace sim::ctl
{

namespace
{

// tputs hands each byte to a plain function: it collects them here.
std::string* collected = nullptr;

int collect(int byte)
{
    collected->push_back(static_cast<char>(byte));
    return byte;
}

// `text` with its padding as tputs sends it; "" for no text.
std::string expand(const char* text)
{
    std::string bytes;
    if (text != nullptr)
    {
        collected = &bytes;
        ::tputs(text, 1, collect);
        collected = nullptr;
    }
    return bytes;
}

// The string capability `name` of the terminal set up, or nullptr if it
// lacks it.
const char* stringCapability(const char* name)
{
    const char* text = ::tigetstr(name);
    // -1: cancelled, or no string capability of that name.
    return reinterpret_cast<std::intptr_t>(text) == -1 ? nullptr : text;
}

std::string capability(const char* name)
{
    return expand(stringCapability(name));
}

// Where the terminal has no capability of its own for it, the cursor goes
// home by its address.
std::string cursorHome()
{
    if (const char* home = stringCapability("home"))
    {
        return expand(home);
    }
    const char* address = stringCapability("cup");
    return address ? expand(::tiparm(address, 0, 0)) : "";
}

} // namespace

std::optional<TerminalControls> terminalControls(int fd)
{
    // With somewhere to put its status, setupterm returns on a terminal it
    // cannot set up instead of printing why and exiting.
    int status = 0;
    if (::setupterm(nullptr, fd, &status) != OK)
    {
        return std::nullopt;
    }
    std::string leaveAlternateScreen = capability("rmcup");
    TerminalControls controls{
        .enter = capability("smcup") + capability("civis"),
        // Without an alternate screen the last frame stays: what follows
        // the view starts on the line below it, not at its last line's end.
        .leave = capability("cnorm") +
                 (leaveAlternateScreen.empty() ? "\r\n" : leaveAlternateScreen),
        .home = cursorHome(),
        .clearToLineEnd = capability("el"),
        .clearBelow = capability("ed"),
    };
    ::del_curterm(cur_term);
    if (controls.home.empty() || controls.clearToLineEnd.empty() ||
        controls.clearBelow.empty())
    {
        return std::nullopt;
    }
    return controls;
}

} // namespace sim::ctl
