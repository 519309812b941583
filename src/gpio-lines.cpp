#include "gpio-lines.hpp"

#include "lg2.hpp"
#include "log.hpp"

#include <cerrno>
#include <cstring>
#include <system_error>

namespace
{

constexpr const char* inputConsumer = "tressidor";
constexpr const char* outputConsumer = "velkorn";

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

gpiod_line* NamedLine::find()
{
    if (chip)
    {
        // The line's info, read afresh, tells whether the name is still
        // there; a chip that has gone answers with an error.
        gpiod_line* line = gpiod_chip_get_line(chip.get(), offset);
        const char* there = line != nullptr ? gpiod_line_name(line) : nullptr;
        if (there != nullptr && name == there)
        {
            return line;
        }
        chip.reset();
    }
    gpiod_line* line = searchEveryChip(name.c_str());
    if (line != nullptr)
    {
        chip.reset(gpiod_line_get_chip(line));
        offset = gpiod_line_offset(line);
    }
    return line;
}

// The records' texts are made only when a poll fails, not at every poll.
Line NamedLine::requestInput()
{
    gpiod_line* line = find();
    if (line == nullptr)
    {
        logging::log<logging::Level::err>(
            ("Failed to detect " + name + " vgpio line").c_str());
        return nullptr;
    }
    if (gpiod_line_request_input(line, inputConsumer) < 0)
    {
        logging::log<logging::Level::err>(
            ("Failed to request " + name + " vgpio pin").c_str());
        return nullptr;
    }
    return Line(line);
}

Line NamedLine::requestOutput(int value)
{
    gpiod_line* line = find();
    if (line == nullptr)
    {
        lg2::error("Failed to find the {GPIO_NAME} line", "GPIO_NAME", name);
        return nullptr;
    }
    if (gpiod_line_request_output(line, outputConsumer, value) < 0)
    {
        std::system_error failure(errno, std::system_category(),
                                  "error requesting GPIO lines");
        lg2::error("Failed to request {GPIO_NAME} output: {ERROR}", "GPIO_NAME",
                   name, "ERROR", std::string(failure.what()));
        return nullptr;
    }
    lg2::info("{GPIO_NAME} set to {GPIO_VALUE}", "GPIO_NAME", name,
              "GPIO_VALUE", value);
    return Line(line);
}

int valueOf(const Line& line)
{
    int value = gpiod_line_get_value(line.get());
    if (value < 0)
    {
        throwErrno("error reading GPIO line values");
    }
    return value;
}

std::optional<int> NamedLine::drivenLevel()
{
    try
    {
        gpiod_line* found = find();
        // The lookup read the line's info, which tells its direction.
        if (found == nullptr ||
            gpiod_line_direction(found) != GPIOD_LINE_DIRECTION_OUTPUT)
        {
            return std::nullopt;
        }
        const gpiod_line_request_config asItIs = {
            outputConsumer, GPIOD_LINE_REQUEST_DIRECTION_AS_IS, 0};
        if (gpiod_line_request(found, &asItIs, 0) < 0)
        {
            return std::nullopt;
        }
        return valueOf(Line(found));
    }
    catch (const std::system_error&)
    {
        // A chip that cannot be searched or a line that cannot be read
        // tells nothing about the side.
        return std::nullopt;
    }
}

} // namespace gpio_lines
