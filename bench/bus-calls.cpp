/*
 * Builds the messages and the match rule of the bus measurements without sending or installing
 * them. Get and Set share one helper that makes the empty call; their arguments are appended after
 * it, and the finished message goes back as an owning pointer. A failing sd-bus step becomes a
 * std::system_error.
 */
#include "bus-calls.hpp"

#include <system_error>

namespace bench
{
namespace
{

constexpr const char* propertiesInterface = "org.freedesktop.DBus.Properties";

sim::MessagePtr newPropertiesCall(sd_bus* bus, const char* destination,
                                  const PropertyAddress& property,
                                  const char* member)
{
    sd_bus_message* call = nullptr;
    int r = sd_bus_message_new_method_call(
        bus, &call, destination, property.path, propertiesInterface, member);
    if (r < 0)
    {
        throw std::system_error(-r, std::generic_category(), "new method call");
    }
    return sim::MessagePtr(call);
}

void check(int r, const char* what)
{
    if (r < 0)
    {
        throw std::system_error(-r, std::generic_category(), what);
    }
}

} // namespace

sim::MessagePtr newGetCall(sd_bus* bus, const char* destination,
                           const PropertyAddress& property)
{
    auto call = newPropertiesCall(bus, destination, property, "Get");
    check(sd_bus_message_append(call.get(), "ss", property.interface,
                                property.name),
          "append Get arguments");
    return call;
}

sim::MessagePtr newSetByteCall(sd_bus* bus, const char* destination,
                               const PropertyAddress& property, uint8_t value)
{
    auto call = newPropertiesCall(bus, destination, property, "Set");
    // In "ssv" the variant takes two arguments: the signature of its content, "y" for a byte, then
    // the value.
    check(sd_bus_message_append(call.get(), "ssv", property.interface,
                                property.name, "y", value),
          "append Set arguments");
    return call;
}

std::string propertiesChangedRule(const char* sender,
                                  const PropertyAddress& property)
{
    // The first argument of PropertiesChanged is the interface name, so arg0 drops changes of
    // other interfaces at the same path.
    return sim::propertiesChangedRule(property.path) + ",sender='" + sender +
           "',arg0='" + property.interface + "'";
}

} // namespace bench
