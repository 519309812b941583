#pragma once

#include <string>
#include <string_view>

// Names inside a platform's state directory, shared by the launcher, the
// control tool and the test harness.
namespace sim::state_dir
{

// `name` inside the state directory `dir`.
inline std::string pathIn(const std::string& dir, std::string_view name)
{
    return dir + "/" + std::string(name);
}

inline constexpr std::string_view events = "events";
// Held by the launcher that runs on the directory; holds its PID.
inline constexpr std::string_view lock = "lock";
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
// The virtual GPIO lines: gpio/LINE/... (see sim/gpio/line-state.hpp) and
// the log of every operation on them.
inline constexpr std::string_view gpioDir = "gpio";
inline constexpr std::string_view gpioOperations = "gpio/operations";

// Names the state directory to programs: velkorn-simctl's default, and
// where the GPIO preload finds the lines.
inline constexpr const char* variable = "VELKORN_SIM_DIR";

} // namespace sim::state_dir
