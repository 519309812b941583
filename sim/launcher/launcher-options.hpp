#pragma once

#include "option-scan.hpp"

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace sim
{

struct LauncherOptions
{
    std::string dir; // empty: a fresh mkdtemp directory
    // The fresh directory stays when the launcher stops.
    bool keep = false;
    std::vector<std::string> serviceCommand;
    std::vector<std::string> serviceWrapper;
    bool startService = true;
    std::vector<std::string> without;
    std::size_t mailboxSize = 16;
    // Each open of the mailbox loads its snapshot queue with the current
    // values, as the driver does; quiet, the first snapshot waits for a
    // host write.
    bool mailboxQuietOpen = false;
    // A second mailbox like /dev/aspeed-mbox, of the same size, at
    // /dev/aspeed-mbox-floor: the benchmark's floor server writes it as the
    // service writes its own.
    bool floorMailbox = false;
    // Each open of the eSPI device reads the wire's current sample first;
    // quiet, the first read waits for the host to drive the wire.
    bool espiQuietOpen = false;
    std::string policyDir;
    // Simulated lines presented under other names (LINE, NAME), as on a
    // board that names its lines otherwise.
    std::vector<std::pair<std::string, std::string>> lineNames;
    // Device files bound elsewhere than the reference board has them
    // (NAME, PATH).
    std::vector<std::pair<std::string, std::string>> devicePaths;
    bool demo = false;
    bool help = false;
};

// Large enough for any BMC; one read of a snapshot stays one FUSE request.
inline constexpr std::size_t maxMailboxSize = 65536;

// Parses the arguments after the program name. The service command is
// `defaultService` unless --service PATH or "-- COMMAND ARGS..." is given.
// Throws UsageError.
LauncherOptions parseLauncherOptions(const std::vector<std::string>& args,
                                     const std::string& defaultService);

extern const char* const launcherUsage;

} // namespace sim
