#pragma once

#include <optional>
#include <string>
#include <string_view>

// The transitions a client may request of the host, as the BMC's clients
// write them to RequestedHostTransition.
namespace sim::host_state
{

enum class Transition
{
    on,
    off,
    reboot,
};

inline constexpr std::string_view transitionPrefix =
    "xyz.openbmc_project.State.Host.Transition.";

// The full value, "xyz.openbmc_project.State.Host.Transition.On" etc.
std::string transitionValue(Transition transition);
// The member alone: On, Off or Reboot.
std::string_view transitionName(Transition transition);
// A full value as a bus Set carries it; nothing for any other text.
std::optional<Transition> parseTransitionValue(std::string_view value);
// As people type it: the member alone or the full value. Throws
// std::invalid_argument naming the accepted forms.
Transition parseTypedTransition(std::string_view typed);

} // namespace sim::host_state
