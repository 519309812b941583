#pragma once

#include <string>
#include <string_view>

// What the platform's host state service publishes, as the BMC's clients
// know it.
namespace sim::host_state
{

inline constexpr const char* busName = "xyz.openbmc_project.State.Host";
inline constexpr const char* path = "/xyz/openbmc_project/state/host0";
inline constexpr const char* interface = "xyz.openbmc_project.State.Host";
inline constexpr const char* currentState = "CurrentHostState";
inline constexpr const char* requestedTransition = "RequestedHostTransition";
inline constexpr std::string_view statePrefix =
    "xyz.openbmc_project.State.Host.HostState.";

// A value as people type it: a member of the HostState enumeration (Off,
// Running, TransitioningToRunning, ...) becomes the full enum text; a value
// with a dot in it, or the empty value, is taken as it is (so tests can
// publish odd values). Throws std::invalid_argument for an unknown member.
std::string expandHostState(std::string_view value);

} // namespace sim::host_state
