#pragma once

#include "devices/register-value.hpp"

#include <array>
#include <string_view>

namespace sim
{

struct RegisterLayout
{
    std::string_view name;
    WriteRule rule;
};

// The LPC controller's SIO status attributes the service uses.
inline constexpr std::array<RegisterLayout, 2> lpcRegisterLayouts = {{
    {"sio_status", WriteRule::clearOnOne},
    {"sio29_status", WriteRule::store},
}};

} // namespace sim
