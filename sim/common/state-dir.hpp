#pragma once

#include <string_view>

// Names inside a platform's state directory, shared by the launcher, the
// control tool and the test harness.
namespace sim::state_dir
{

inline constexpr std::string_view events = "events";
inline constexpr std::string_view control = "control";
inline constexpr std::string_view busDir = "bus";
inline constexpr std::string_view busConfig = "bus/system.conf";
inline constexpr std::string_view busSocket = "bus/system_bus_socket";
inline constexpr std::string_view busLog = "bus/dbus-daemon.log";
// Bound on /run/log inside the platform; journald writes journal/<id>/ here.
inline constexpr std::string_view journalRoot = "journal-root";
inline constexpr std::string_view journalDirectory = "journal-root/journal";
inline constexpr std::string_view journaldLog = "journald.log";
inline constexpr std::string_view serviceStderr = "service.stderr";

} // namespace sim::state_dir
