/*
 * Puts a usable machine id at a path. ensureMachineId() returns early if the content passes
 * isValidMachineId(); otherwise it generates an id and binds it over the existing file or, having
 * nothing to bind over, writes it through an overlay.
 */
#include "platform/machine-id.hpp"

#include "platform/mounts.hpp"

#include <systemd/sd-id128.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

namespace sim
{

namespace
{

std::string generateMachineId()
{
    sd_id128_t id;
    if (int r = sd_id128_randomize(&id); r < 0)
    {
        throw std::system_error(-r, std::generic_category(),
                                "generate a machine id");
    }
    char text[SD_ID128_STRING_MAX];
    return std::string(sd_id128_to_string(id, text)) + "\n";
}

} // namespace

bool isValidMachineId(std::string_view content)
{
    if (content.ends_with('\n'))
    {
        content.remove_suffix(1);
    }
    return content.size() == 32 &&
           std::all_of(content.begin(), content.end(),
                       [](char c) {
                           return (c >= '0' && c <= '9') ||
                                  (c >= 'a' && c <= 'f');
                       });
}

void ensureMachineId(const std::string& path, const std::string& scratchDir)
{
    std::ifstream file(path);
    std::stringstream content;
    content << file.rdbuf();
    // A file that cannot be opened fails the stream and is handled like an invalid id; an empty
    // one fails the length check.
    if (file && isValidMachineId(content.str()))
    {
        return;
    }
    auto id = generateMachineId();
    if (std::filesystem::exists(path))
    {
        auto generated = scratchDir + "/machine-id";
        mounts::writeFile(generated, id);
        mounts::bindMount(generated, path);
        return;
    }
    auto directory = std::filesystem::path(path).parent_path().string();
    auto upper = scratchDir + "/overlay-upper";
    auto work = scratchDir + "/overlay-work";
    mounts::makeDirectories(upper);
    mounts::makeDirectories(work);
    // The directory is both lower layer and mount point: its other files stay visible, and the
    // write below lands in `upper`.
    mounts::mountOverlay(directory, upper, work, directory);
    mounts::writeFile(path, id);
}

} // namespace sim
