#pragma once

// The calls and signals of the bus figures. velkorn and the floor publish
// the same paths and members, so a call differs only in its destination.

#include "bus-client.hpp"

#include <systemd/sd-bus.h>

#include <cstdint>
#include <string>

namespace bench
{

struct PropertyAddress
{
    const char* path;
    const char* interface;
    const char* name;
};

inline constexpr const char* velkornName = "xyz.openbmc_project.Velkorn";
inline constexpr const char* floorName = "xyz.openbmc_project.VelkornFloor";

inline constexpr PropertyAddress coreBiosDone{
    "/xyz/openbmc_project/misc/platform_state",
    "xyz.openbmc_project.State.Host.Misc", "CoreBiosDone"};
inline constexpr PropertyAddress mailboxValue{
    "/xyz/openbmc_project/misc/mailbox/0", "xyz.openbmc_project.Misc.Mailbox",
    "Value"};

sim::MessagePtr newGetCall(sd_bus* bus, const char* destination,
                           const PropertyAddress& property);
sim::MessagePtr newSetByteCall(sd_bus* bus, const char* destination,
                               const PropertyAddress& property, uint8_t value);

// Selects the PropertiesChanged that `sender` sends for the property's
// interface at its path.
std::string propertiesChangedRule(const char* sender,
                                  const PropertyAddress& property);

} // namespace bench
