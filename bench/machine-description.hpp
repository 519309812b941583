#pragma once

// Which machine the figures come from.

#include <string>

namespace bench
{

// "N CPUs, MODEL, Linux RELEASE".
std::string describeMachine();

} // namespace bench
