#pragma once

#include <optional>
#include <string>
#include <vector>

namespace sim::gpio
{

// The LD_PRELOAD value that gives a program the virtual chips, from the
// DT_NEEDED entries of the preload library and of the program. ASan must
// come first in the initial library list, so a sanitized preload goes
// behind its runtime, and only into programs built with that runtime:
// forcing the runtime into any other program would change how that program
// handles signals and leaks. Nothing when the preload cannot go in.
std::optional<std::string>
preloadList(const std::string& preloadPath,
            const std::vector<std::string>& preloadNeeds,
            const std::vector<std::string>& programNeeds);

// The variables that give `program`, run on the platform whose state
// directory is `stateDir`, the virtual chips of this build's preload:
// LD_PRELOAD and VELKORN_SIM_DIR, or none when the preload cannot go in.
// `program` is a path, or a name looked up in `searchPath` (a PATH value).
std::vector<std::string> preloadEnvironment(const std::string& stateDir,
                                            const std::string& program,
                                            const std::string& searchPath);

} // namespace sim::gpio
