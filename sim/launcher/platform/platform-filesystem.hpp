#pragma once

#include <string>

namespace sim
{

// Builds, inside the launcher's private mount namespace, the part of the
// production file system the platform provides: a fresh /dev with the basic
// nodes, a fresh /run with journald's directories and /run/log bound from
// `journalRoot`, an empty /sys/devices/platform with the LPC register
// directory, and a valid machine id.
void setUpPlatformFilesystem(const std::string& journalRoot);

} // namespace sim
