/*
 * Holds a terminal in redraw mode for the lifetime of one object. The constructor saves the
 * settings, changes them and sends the enter sequence; the destructor undoes this in the opposite
 * order. Both the sequences and the frames go out through write(), which keeps going until the
 * last byte is taken.
 */
#include "terminal-screen.hpp"

#include "system-error.hpp"

#include <sys/ioctl.h>

#include <cerrno>
#include <unistd.h>

namespace sim::ctl
{

TerminalScreen::TerminalScreen(int terminal,
                               TerminalControls terminalControls) :
    fd(terminal),
    controls(std::move(terminalControls))
{
    termios settings{};
    if (::tcgetattr(fd, &settings) < 0)
    {
        throwErrno("tcgetattr");
    }
    saved = settings;
    settings.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON);
    settings.c_cc[VMIN] = 1;
    settings.c_cc[VTIME] = 0;
    if (::tcsetattr(fd, TCSANOW, &settings) < 0)
    {
        throwErrno("tcsetattr");
    }
    write(controls.enter);
}

TerminalScreen::~TerminalScreen()
{
    // An exception leaving a destructor would end the program, and the settings below are still to
    // be put back.
    try
    {
        write(controls.leave);
    }
    catch (const std::exception&)
    {
        // The terminal is gone; its settings go with it.
    }
    if (saved)
    {
        ::tcsetattr(fd, TCSAFLUSH, &*saved);
    }
}

observe::ScreenSize TerminalScreen::size() const
{
    winsize window{};
    if (::ioctl(fd, TIOCGWINSZ, &window) < 0 || window.ws_col == 0 ||
        window.ws_row == 0)
    {
        return {};
    }
    return {window.ws_col, window.ws_row};
}

void TerminalScreen::draw(const std::vector<std::string>& lines)
{
    // The old frame is overwritten rather than cleared first, which would flicker.
    std::string frame = controls.home;
    for (size_t i = 0; i < lines.size(); ++i)
    {
        frame += lines[i];
        frame += controls.clearToLineEnd;
        // No line break after the last line: on a full screen it would scroll the top line away.
        if (i + 1 < lines.size())
        {
            frame += "\r\n";
        }
    }
    frame += controls.clearBelow;
    write(frame);
}

void TerminalScreen::write(const std::string& bytes) const
{
    size_t done = 0;
    while (done < bytes.size())
    {
        ssize_t size = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (size < 0)
        {
            if (errno == EINTR)
            {
                continue;
            }
            throwErrno("write to the terminal");
        }
        done += static_cast<size_t>(size);
    }
}

} // namespace sim::ctl
