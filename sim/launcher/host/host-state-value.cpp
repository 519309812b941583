/*
 * Turns a short host state such as Running into the full enum text by checking it against a fixed
 * list and putting statePrefix in front; text that is empty or has a dot skips that check.
 */
#include "host/host-state-value.hpp"

#include <algorithm>
#include <array>
#include <stdexcept>

namespace sim::host_state
{

namespace
{

constexpr std::array<std::string_view, 7> enumMembers = {
    "Off",
    "Running",
    "TransitioningToRunning",
    "TransitioningToOff",
    "Quiesced",
    "DiagnosticMode",
    "Standby"};

} // namespace

std::string expandHostState(std::string_view value)
{
    if (value.empty() || value.find('.') != std::string_view::npos)
    {
        return std::string(value);
    }
    // The match is exact and case-sensitive: "Running" becomes
    // "xyz.openbmc_project.State.Host.HostState.Running", while "running" throws.
    if (std::find(enumMembers.begin(), enumMembers.end(), value) ==
        enumMembers.end())
    {
        std::string known;
        for (auto member : enumMembers)
        {
            known += " " + std::string(member);
        }
        throw std::invalid_argument("unknown host state " + std::string(value) +
                                    "; one of" + known +
                                    ", or a full value with dots");
    }
    return std::string(statePrefix) + std::string(value);
}

} // namespace sim::host_state
