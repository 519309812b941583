#include "gpio-lines.hpp"

#include "lg2.hpp"
#include "log.hpp"

#include <linux/gpio.h>
#include <sys/ioctl.h>

#include <gpiod.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <system_error>
#include <unistd.h>

namespace
{

constexpr const char* inputConsumer = "tressidor";
constexpr const char* outputConsumer = "velkorn";

// Must come straight after the failed call, before anything else can change errno.
[[noreturn]] void throwErrno(const char* what)
{
    throw std::system_error(errno, std::system_category(), what);
}

// Every chip is searched in turn; a line no chip has is null, while a chip
// that cannot be opened or searched throws. A line found keeps its chip
// open; the caller owns it.
gpiod_line* searchEveryChip(const char* name)
{
    gpiod_chip_iter* chips = gpiod_chip_iter_new();
    if (chips == nullptr)
    {
        throwErrno("error creating GPIO chip iterator");
    }
    gpiod_chip* chip = nullptr;
    gpiod_foreach_chip_noclose(chips, chip)
    {
        gpiod_line* line = gpiod_chip_find_line(chip, name);
        if (line != nullptr)
        {
            // Keeps this chip open for the line; closes the ones not reached.
            gpiod_chip_iter_free_noclose(chips);
            return line;
        }
        const int error = errno;
        gpiod_chip_close(chip);
        if (error != ENOENT)
        {
            gpiod_chip_iter_free_noclose(chips);
            errno = error;
            throwErrno("error looking up GPIO line by name");
        }
    }
    gpiod_chip_iter_free_noclose(chips);
    return nullptr;
}

} // namespace

namespace gpio_lines
{

Descriptor& Descriptor::operator=(Descriptor&& other) noexcept
{
    if (this != &other)
    {
        if (fd >= 0)
        {
            ::close(fd);
        }
        fd = other.fd;
        other.fd = -1;
    }
    return *this;
}

Descriptor::~Descriptor()
{
    if (fd >= 0)
    {
        ::close(fd);
    }
}

bool NamedLine::find()
{
    if (chip)
    {
        // The line's info, read afresh, tells whether the name is still
        // there; a chip that has gone answers with an error.
        gpioline_info info{};
        info.line_offset = offset;
        if (::ioctl(chip.get(), GPIO_GET_LINEINFO_IOCTL, &info) == 0 &&
            name == std::string_view(info.name,
                                     ::strnlen(info.name, sizeof(info.name))))
        {
            isOutput = (info.flags & GPIOLINE_FLAG_IS_OUT) != 0;
            return true;
        }
        chip = Descriptor();
    }
    gpiod_line* line = searchEveryChip(name.c_str());
    if (line == nullptr)
    {
        return false;
    }
    // The chip is opened again as libgpiod opens it, for a descriptor of
    // this layer's own; libgpiod's is closed with its chip.
    gpiod_chip* found = gpiod_line_get_chip(line);
    const std::string path = std::string("/dev/") + gpiod_chip_name(found);
    offset = gpiod_line_offset(line);
    isOutput = gpiod_line_direction(line) == GPIOD_LINE_DIRECTION_OUTPUT;
    gpiod_chip_close(found);
    const int opened = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (opened < 0)
    {
        throwErrno("error opening GPIO chip");
    }
    chip = Descriptor(opened);
    return true;
}

Line NamedLine::request(unsigned flags, int value, const char* consumer) const
{
    gpiohandle_request request{};
    request.lineoffsets[0] = offset;
    request.lines = 1;
    request.flags = flags;
    request.default_values[0] = static_cast<__u8>(value);
    std::strncpy(request.consumer_label, consumer,
                 sizeof(request.consumer_label) - 1);
    if (::ioctl(chip.get(), GPIO_GET_LINEHANDLE_IOCTL, &request) < 0)
    {
        return Line();
    }
    return Line(request.fd);
}

// The records' texts are made only when a poll fails, not at every poll.
Line NamedLine::requestInput()
{
    if (!find())
    {
        logging::log<logging::Level::err>(
            ("Failed to detect " + name + " vgpio line").c_str());
        return Line();
    }
    Line line = request(GPIOHANDLE_REQUEST_INPUT, 0, inputConsumer);
    if (!line)
    {
        logging::log<logging::Level::err>(
            ("Failed to request " + name + " vgpio pin").c_str());
    }
    return line;
}

Line NamedLine::requestOutput(int value)
{
    if (!find())
    {
        lg2::error("Failed to find the {GPIO_NAME} line", "GPIO_NAME", name);
        return Line();
    }
    Line line = request(GPIOHANDLE_REQUEST_OUTPUT, value, outputConsumer);
    if (!line)
    {
        std::system_error failure(errno, std::system_category(),
                                  "error requesting GPIO lines");
        lg2::error("Failed to request {GPIO_NAME} output: {ERROR}", "GPIO_NAME",
                   name, "ERROR", std::string(failure.what()));
        return line;
    }
    lg2::info("{GPIO_NAME} set to {GPIO_VALUE}", "GPIO_NAME", name,
              "GPIO_VALUE", value);
    return line;
}

int valueOf(const Line& line)
{
    gpiohandle_data data{};
    if (::ioctl(line.get(), GPIOHANDLE_GET_LINE_VALUES_IOCTL, &data) < 0)
    {
        throwErrno("error reading GPIO line values");
    }
    return data.values[0];
}

std::optional<int> NamedLine::drivenLevel()
{
    try
    {
        // The lookup read the line's info, which tells its direction; a
        // request without one leaves direction and level as they are.
        if (!find() || !isOutput)
        {
            return std::nullopt;
        }
        Line line = request(0, 0, outputConsumer);
        if (!line)
        {
            return std::nullopt;
        }
        return valueOf(line);
    }
    catch (const std::system_error&)
    {
        // A chip that cannot be searched or a line that cannot be read
        // tells nothing about the side.
        return std::nullopt;
    }
}

} // namespace gpio_lines
