/*
 * Works out the environment variables that make a program load the GPIO preload, or none if the
 * two cannot go together. The libraries that both files need decide this, through the
 * AddressSanitizer runtime they name.
 */
#include "preload-environment.hpp"

#include "elf-needed.hpp"
#include "state-dir.hpp"

#include <algorithm>
#include <sstream>
#include <unistd.h>

namespace sim::gpio
{

namespace
{

std::optional<std::string>
sanitizerRuntime(const std::vector<std::string>& needed)
{
    // The prefix leaves the version open, but the full name is returned, so preloadList() also
    // tells different versions apart.
    auto it = std::ranges::find_if(needed, [](const std::string& library)
                                   { return library.starts_with("libasan."); });
    return it == needed.end() ? std::nullopt : std::optional(*it);
}

// The program exec would run; nothing if it finds none.
std::optional<std::string> findProgram(const std::string& program,
                                       const std::string& searchPath)
{
    if (program.find('/') != std::string::npos)
    {
        // As with exec, a name with a slash is not searched for. It is not tested here either;
        // neededLibraries() throws if it cannot be read.
        return program;
    }
    std::istringstream directories(searchPath);
    for (std::string directory; std::getline(directories, directory, ':');)
    {
        auto candidate = directory;
        candidate += '/';
        candidate += program;
        if (::access(candidate.c_str(), X_OK) == 0)
        {
            return candidate;
        }
    }
    return std::nullopt;
}

} // namespace

std::optional<std::string>
preloadList(const std::string& preloadPath,
            const std::vector<std::string>& preloadNeeds,
            const std::vector<std::string>& programNeeds)
{
    auto runtime = sanitizerRuntime(preloadNeeds);
    if (!runtime)
    {
        return preloadPath;
    }
    // A preload built with the sanitizer needs a program that uses the very same runtime; a
    // program with none, or with another version, gets no preload.
    if (sanitizerRuntime(programNeeds) != runtime)
    {
        return std::nullopt;
    }
    // The runtime goes first because AddressSanitizer insists on being loaded ahead of other
    // libraries.
    return *runtime + ":" + preloadPath;
}

std::vector<std::string> preloadEnvironment(const std::string& stateDir,
                                            const std::string& program,
                                            const std::string& searchPath)
{
    const std::string preloadPath = SIM_GPIO_PRELOAD_PATH;
    auto found = findProgram(program, searchPath);
    // A program that was not found counts as needing nothing, so it still gets a preload built
    // without the sanitizer.
    auto list = preloadList(preloadPath, neededLibraries(preloadPath),
                            found ? neededLibraries(*found)
                                  : std::vector<std::string>{});
    if (!list)
    {
        return {};
    }
    return {"LD_PRELOAD=" + *list,
            std::string(state_dir::variable) + "=" + stateDir};
}

} // namespace sim::gpio
