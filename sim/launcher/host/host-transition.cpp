/*
 * Maps transitions to text and back through one table, so both directions agree on the spelling.
 * Writing puts transitionPrefix before the member's name; reading strips that prefix and looks up
 * the rest. Typed input is tried as a bare name before it is tried as a full value.
 */
#include "host/host-transition.hpp"

#include <array>
#include <stdexcept>
#include <utility>

namespace sim::host_state
{

namespace
{

constexpr std::array<std::pair<Transition, std::string_view>, 3> names = {{
    {Transition::on, "On"},
    {Transition::off, "Off"},
    {Transition::reboot, "Reboot"},
}};

std::optional<Transition> byName(std::string_view name)
{
    for (const auto& [transition, member] : names)
    {
        if (member == name)
        {
            return transition;
        }
    }
    return std::nullopt;
}

} // namespace

std::string_view transitionName(Transition transition)
{
    for (const auto& [known, member] : names)
    {
        if (known == transition)
        {
            return member;
        }
    }
    // Reached when the value has no row in names, so a new enumerator needs one there.
    throw std::logic_error("a transition without a name");
}

std::string transitionValue(Transition transition)
{
    return std::string(transitionPrefix) +
           std::string(transitionName(transition));
}

std::optional<Transition> parseTransitionValue(std::string_view value)
{
    // Without this test substr would throw for text shorter than the prefix. The prefix alone
    // leaves an empty name, which matches no row and gives nullopt.
    if (!value.starts_with(transitionPrefix))
    {
        return std::nullopt;
    }
    return byName(value.substr(transitionPrefix.size()));
}

Transition parseTypedTransition(std::string_view typed)
{
    auto transition = byName(typed);
    if (!transition)
    {
        transition = parseTransitionValue(typed);
    }
    if (!transition)
    {
        throw std::invalid_argument(
            "unknown host transition " + std::string(typed) +
            "; one of On Off Reboot, or the full value " +
            std::string(transitionPrefix) + "On|Off|Reboot");
    }
    return *transition;
}

} // namespace sim::host_state
