#pragma once

// The line the service gives systemd once its managers are built, for
// `systemctl status`: which parts run and which were left out, and why.

#include <optional>
#include <string>
#include <vector>

namespace startup_status
{

struct Part
{
    std::string name;
    // Empty when the part runs; else the text it was left out with.
    std::optional<std::string> error;
    // False for a part the board's wiring does not have: not built, and
    // no error.
    bool configured = true;
};

// "running with platform state, mailbox, handshake" when every part
// runs; else "running without " and each part left out with its error in
// parentheses, in the order given; then "; mailbox not configured" for the
// parts the wiring leaves out. One line, whatever the errors hold.
std::string describe(const std::vector<Part>& parts);

} // namespace startup_status
