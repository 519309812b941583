#pragma once

#include <string>

// Thin throwing wrappers over mount(2) and friends, for use inside the
// launcher's private mount namespace only.
namespace sim::mounts
{

// unshare(CLONE_NEWNS), then make every mount private so that nothing done
// afterwards propagates back to the host.
void enterPrivateNamespace();

void mountTmpfs(const std::string& target, const std::string& options);
void bindMount(const std::string& source, const std::string& target);
void moveMount(const std::string& source, const std::string& target);
void mountOverlay(const std::string& lower, const std::string& upper,
                  const std::string& work, const std::string& target);

// mkdir -p
void makeDirectories(const std::string& path, unsigned mode = 0755);
// An empty regular file, e.g. a target for a bind mount of a file.
void createEmptyFile(const std::string& path);
void writeFile(const std::string& path, const std::string& content);
void createSymlink(const std::string& target, const std::string& link);

} // namespace sim::mounts
