#pragma once

#include <string>

namespace sim
{

// dbus-daemon configuration of a system bus listening on `socketPath`:
// Debian's default system policy (nobody owns names except root; replies,
// signals and receiving allowed), except that method calls are allowed for
// now. Policies from `policyDir`, if set, are included after the default so
// that they take precedence.
std::string systemBusConfig(const std::string& socketPath,
                            const std::string& policyDir);

} // namespace sim
