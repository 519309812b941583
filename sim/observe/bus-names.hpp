#pragma once

#include <string_view>

// The names on the platform's bus that the observer follows.
namespace sim::observe::names
{

inline constexpr const char* service = "xyz.openbmc_project.Velkorn";
// The service's object manager; its objects live below it.
inline constexpr const char* objectRoot = "/xyz/openbmc_project/misc";
inline constexpr std::string_view platformState = "platform_state";
inline constexpr std::string_view handshake = "bios_update_handshake";
inline constexpr std::string_view mailboxPrefix = "mailbox/";
inline constexpr const char* mailboxInterface =
    "xyz.openbmc_project.Misc.Mailbox";

inline constexpr const char* hostService = "xyz.openbmc_project.State.Host";
inline constexpr const char* hostPath = "/xyz/openbmc_project/state/host0";
inline constexpr const char* hostInterface = "xyz.openbmc_project.State.Host";
inline constexpr const char* hostProperty = "CurrentHostState";

} // namespace sim::observe::names
