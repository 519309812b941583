#pragma once

#include "register-value.hpp"

#include <array>
#include <string_view>

namespace sim
{

struct RegisterSpec
{
    std::string_view name;
    WriteRule rule;
};

// The LPC controller's SIO status attributes the service uses.
inline constexpr std::array<RegisterSpec, 2> lpcRegisterSpecs = {{
    {"sio_status", WriteRule::clearOnOne},
    {"sio29_status", WriteRule::store},
}};

} // namespace sim
