#pragma once

// The platform's wiring: the nodes and registers the service opens, the
// GPIO lines it reads and drives, and where the host state service is.
// Read once at start from a JSON file; each key it leaves out keeps the
// wiring of the reference board, which is also what runs without a file.

#include "host-state.hpp"

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace platform_config
{

// Read when the command line names no file and it exists.
inline constexpr const char* defaultFile = "/etc/velkorn/platform.json";
// One select line per CPU socket.
inline constexpr size_t maxSelectLines = 8;

struct Config
{
    std::string espiDevice = "/dev/espi-pltrstn";
    // Empty: the board has no mailbox, and the mailbox is not built.
    std::optional<std::string> mailboxDevice = "/dev/aspeed-mbox";
    std::string sioStatusFile = "/sys/devices/platform/ahb/ahb:apb/"
                                "1e789000.lpc/1e789000.lpc:regs/sio_status";
    // Empty: the board has no handshake register.
    std::optional<std::string> handshakeFile =
        "/sys/devices/platform/ahb/ahb:apb/1e789000.lpc/1e789000.lpc:regs/"
        "sio29_status";
    std::string postCompleteLine = "VW_FM_BIOS_POST_CMPLT_N";
    std::string dimmSwitchLine = "VW_DIMM_I3C_SWITCH";
    // CPU 0 first; the switch records count CPU_ID over them in order.
    std::vector<std::string> dimmSelectLines = {"SEL_CPU0_I3C_DDR_SW",
                                                "SEL_CPU1_I3C_DDR_SW"};
    std::string hostStateService = host_state::service;
    std::string hostStatePath = host_state::path;
};

// A file that is refused; what() is one line that names the file, the key
// (where one is at fault) and what is wrong with it.
struct Refusal : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

// `text` as read from `file`, which refusals name.
Config parse(std::string_view text, const std::string& file);

// Reads and parses `file`; a file that cannot be read is refused too.
Config load(const std::string& file);

} // namespace platform_config
