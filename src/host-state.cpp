/*
 * Extracts the new host state from a property change message, or nothing when the message does not
 * carry that property.
 */
#include "host-state.hpp"

#include <boost/container/flat_map.hpp>

#include <system_error>

namespace host_state
{

std::optional<std::string> changedState(dbus::Message& message)
{
    std::string changedInterface;
    boost::container::flat_map<std::string, StateValue> values;
    try
    {
        message.read(changedInterface, values);
    }
    catch (const std::system_error&)
    {
        // A body of another shape carries no host state.
        return std::nullopt;
    }
    // A change of the interface's other properties ends here without a state.
    auto found = values.find(property);
    if (found == values.end())
    {
        return std::nullopt;
    }
    return std::get<std::string>(found->second);
}

} // namespace host_state
