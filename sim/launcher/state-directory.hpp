#pragma once

#include <string>

namespace sim
{

// True for paths the platform covers with its own tmpfs (/dev, /run, /sys),
// where a state directory would vanish inside the platform.
bool isHiddenInsidePlatform(const std::string& absolutePath);

// Creates the state directory (mkdtemp in /tmp when `requested` is empty)
// and returns its canonical path. Throws if it is unusable.
std::string prepareStateDirectory(const std::string& requested);

} // namespace sim
