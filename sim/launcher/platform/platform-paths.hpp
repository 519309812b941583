#pragma once

#include <string_view>

// Paths inside the platform's mount namespace.
namespace sim::paths
{

// Production paths the service uses.
inline constexpr std::string_view sysPlatform = "/sys/devices/platform";
inline constexpr std::string_view lpcRegisters =
    "/sys/devices/platform/ahb/ahb:apb/1e789000.lpc/1e789000.lpc:regs";
inline constexpr std::string_view journalSockets = "/run/systemd/journal";
inline constexpr std::string_view journaldDropIns =
    "/run/systemd/journald.conf.d";
inline constexpr std::string_view runLog = "/run/log";
inline constexpr std::string_view espiDevice = "/dev/espi-pltrstn";
inline constexpr std::string_view mailboxDevice = "/dev/aspeed-mbox";
// The second mailbox, for the benchmark's floor server (opt-in).
inline constexpr std::string_view floorMailboxDevice = "/dev/aspeed-mbox-floor";
inline constexpr std::string_view machineId = "/etc/machine-id";
// Where the service looks for the board's wiring when it is given none.
inline constexpr std::string_view serviceConfigDir = "/etc/velkorn";

// The launcher's own area, on the private /run tmpfs.
inline constexpr std::string_view privateArea = "/run/velkorn-sim";
inline constexpr std::string_view devStaging = "/run/velkorn-sim/dev";
inline constexpr std::string_view fuseMount = "/run/velkorn-sim/devices";
inline constexpr std::string_view journaldNotify =
    "/run/velkorn-sim/journald-notify";
// Where the service's sd_notify lands, as under systemd.
inline constexpr std::string_view serviceNotify =
    "/run/velkorn-sim/service-notify";

} // namespace sim::paths
