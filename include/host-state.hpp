#pragma once

// The host state service as the platform-state manager sees it: where the
// host's state lives, what a Get of it replies, and what its
// PropertiesChanged signals carry.

#include "message.hpp"

#include <optional>
#include <string>
#include <variant>

namespace host_state
{

constexpr const char* service = "xyz.openbmc_project.State.Host";
constexpr const char* interface = "xyz.openbmc_project.State.Host";
constexpr const char* path = "/xyz/openbmc_project/state/host0";
constexpr const char* property = "CurrentHostState";

// A value of `property` as the manager reads it, from the reply to a Get and
// from a PropertiesChanged body alike. Of another type, it reads as empty.
using StateValue = std::variant<std::string>;

// The state that a PropertiesChanged body (interface, changed properties,
// invalidated names) announces; empty when the body has another shape or
// does not change `property`.
std::optional<std::string> changedState(dbus::Message& message);

} // namespace host_state
