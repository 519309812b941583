#pragma once

#include "host/host-transition.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sim
{

// What the board's host side keeps of the host across its own restarts: the
// host it stands for runs on while the BMC's pieces restart, so a host side
// started again takes up the host where the last run left it. Kept in the
// state directory, a tmpfs that outlives the process but not the board.
struct SavedHost
{
    // CurrentHostState as the host state service published it.
    std::string hostState;
    host_state::Transition requested = host_state::Transition::off;
    // The LPC register attributes' values, by name.
    std::map<std::string, std::uint8_t, std::less<>> registers;
    // The mailbox registers from register 0 on.
    std::vector<std::uint8_t> mailbox;

    bool operator==(const SavedHost&) const = default;
};

// One line per item: "host-state VALUE", "requested VALUE" (the full
// transition value), "reg NAME VALUE" per register and "mailbox V0 V1 ...",
// values in decimal.
std::string formatSavedHost(const SavedHost& saved);
// Nothing for text that formatSavedHost could not have written: a line
// unknown or malformed, a value out of range, an item missing.
std::optional<SavedHost> parseSavedHost(std::string_view text);

// Writes `saved` to `path` through a file beside it renamed over it, so a
// host side stopped halfway leaves the last complete one. Throws.
void writeSavedHost(const std::string& path, const SavedHost& saved);
// What `path` holds; nothing if there is no such file (a first start).
// Throws for a file that cannot be read or parsed.
std::optional<SavedHost> readSavedHost(const std::string& path);

} // namespace sim
