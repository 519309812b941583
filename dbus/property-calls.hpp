#pragma once

// How the layer's objects answer a property Get or Set that sd-bus hands
// them: under the request's transaction id, and with every exception caught,
// since nothing may unwind through sd-bus's C frames.

#include "property.hpp"
#include "request.hpp"
#include "set-access.hpp"

#include <systemd/sd-bus.h>

#include <exception>

namespace dbus
{

// `append()` appends the value to the reply; an exception answers Failed.
template <typename Append>
int answerGet(sd_bus* bus, sd_bus_error* error, Append&& append)
{
    logging::transaction::Scope scope(
        transactionIdOf(sd_bus_get_current_message(bus)));
    try
    {
        return append();
    }
    catch (const std::exception& e)
    {
        return sd_bus_error_set(error, SD_BUS_ERROR_FAILED, e.what());
    }
    catch (...)
    {
        return sd_bus_error_set(error, SD_BUS_ERROR_FAILED, nullptr);
    }
}

// A sender other than root, as `access` tells, is answered AccessDenied
// before anything runs.
// Otherwise `apply(result)` reads the requested value and decides the Set (a
// negative errno when the value cannot be read); a refusal, or an exception,
// answers InvalidArgs, and a change runs `signal()`.
template <typename Apply, typename Signal>
int answerSet(sd_bus* bus, SetAccess& access, const char* interface,
              const char* property, sd_bus_error* error, Apply&& apply,
              Signal&& signal)
{
    sd_bus_message* call = sd_bus_get_current_message(bus);
    logging::transaction::Scope scope(transactionIdOf(call));
    if (!access.sender_may_set(call))
    {
        return refuseSet(error, interface, property);
    }
    SetResult result = SetResult::refused;
    try
    {
        int r = apply(result);
        if (r < 0)
        {
            return r;
        }
    }
    catch (...)
    {
        result = SetResult::refused;
    }
    if (result == SetResult::refused)
    {
        return sd_bus_error_set(error, SD_BUS_ERROR_INVALID_ARGS, nullptr);
    }
    if (result == SetResult::changed)
    {
        signal();
    }
    return 0;
}

} // namespace dbus
