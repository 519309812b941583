#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <optional>
#include <string>

// The paths through which libgpiod finds a chip: the character device in
// /dev, and the sysfs attribute whose "major:minor" must match it.
namespace sim::gpio
{

struct VirtualPath
{
    enum class Kind
    {
        chipNode,     // /dev/gpiochipN
        devAttribute, // /sys/bus/gpio/devices/gpiochipN/dev
    };
    Kind kind;
    size_t chip;
};

// Which virtual path `path` is, by exact spelling (libgpiod builds them so).
std::optional<VirtualPath> virtualPath(const char* path);
bool isDevDirectory(const char* path);
// What stat(2) says about it.
struct stat statOf(const VirtualPath& path);
// The content of a chip's dev attribute.
std::string deviceNumberText(size_t chip);

} // namespace sim::gpio
