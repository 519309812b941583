/*
 * Recognises the virtual chip paths by comparing text and makes up the metadata and content that
 * go with them, without touching the file system. A chip is known by its index in `chips`. statOf
 * and deviceNumberText both derive the device number from chipMajor and that index, so the node
 * and its sysfs attribute agree.
 */
#include "virtual-paths.hpp"

#include "chip-layout.hpp"

#include <sys/sysmacros.h>

#include <cstring>
#include <string_view>

namespace sim::gpio
{

namespace
{

constexpr std::string_view devPrefix = "/dev/";
constexpr std::string_view sysfsPrefix = "/sys/bus/gpio/devices/";
constexpr std::string_view devAttributeSuffix = "/dev";

std::optional<size_t> chipNamed(std::string_view name)
{
    for (size_t chip = 0; chip < chips.size(); ++chip)
    {
        // The whole name must match, so a longer path below a chip's name finds nothing.
        if (chips[chip].name == name)
        {
            return chip;
        }
    }
    return std::nullopt;
}

} // namespace

std::optional<VirtualPath> virtualPath(const char* path)
{
    // Cheap first: most calls are for other files.
    if (!path || path[0] != '/')
    {
        return std::nullopt;
    }
    std::string_view text(path);
    if (text.starts_with(devPrefix))
    {
        if (auto chip = chipNamed(text.substr(devPrefix.size())))
        {
            return VirtualPath{VirtualPath::Kind::chipNode, *chip};
        }
    }
    else if (text.starts_with(sysfsPrefix) &&
             text.ends_with(devAttributeSuffix))
    {
        // For /sys/bus/gpio/devices/gpiochip0/dev this takes 35 - 22 - 4 = 9 characters,
        // "gpiochip0".
        auto name =
            text.substr(sysfsPrefix.size(), text.size() - sysfsPrefix.size() -
                                                devAttributeSuffix.size());
        if (auto chip = chipNamed(name))
        {
            return VirtualPath{VirtualPath::Kind::devAttribute, *chip};
        }
    }
    return std::nullopt;
}

bool isDevDirectory(const char* path)
{
    return path &&
           (std::strcmp(path, "/dev") == 0 || std::strcmp(path, "/dev/") == 0);
}

struct stat statOf(const VirtualPath& path)
{
    struct stat result
    {
    };
    result.st_nlink = 1;
    result.st_blksize = 4096;
    if (path.kind == VirtualPath::Kind::chipNode)
    {
        result.st_mode = S_IFCHR | 0600;
        // Index 2 gets minor 2, the pair deviceNumberText prints; change both together.
        result.st_rdev = makedev(chipMajor, path.chip);
    }
    else
    {
        // sysfs reports a page for every attribute.
        result.st_mode = S_IFREG | 0444;
        // Not the length of the text, so a reader has to go by end of file.
        result.st_size = 4096;
    }
    return result;
}

std::string deviceNumberText(size_t chip)
{
    return std::to_string(chipMajor) + ":" + std::to_string(chip) + "\n";
}

} // namespace sim::gpio
