#include "gpio-lines.hpp"

#include "lg2.hpp"
#include "log.hpp"

#include <exception>

namespace
{

constexpr const char* inputConsumer = "tressidor";
constexpr const char* outputConsumer = "velkorn";

} // namespace

namespace gpio_lines
{

gpiod::line requestInput(const char* name, const char* notFound,
                         const char* notRequested)
{
    gpiod::line line = gpiod::find_line(name);
    if (!line)
    {
        logging::log<logging::Level::err>(notFound);
        return line;
    }
    try
    {
        line.request({inputConsumer, gpiod::line_request::DIRECTION_INPUT, 0},
                     0);
    }
    catch (const std::exception&)
    {
        logging::log<logging::Level::err>(notRequested);
        return {};
    }
    return line;
}

gpiod::line requestOutput(const std::string& name, int value)
{
    gpiod::line line = gpiod::find_line(name);
    if (!line)
    {
        lg2::error("Failed to find the {GPIO_NAME} line", "GPIO_NAME", name);
        return line;
    }
    try
    {
        line.request({outputConsumer, gpiod::line_request::DIRECTION_OUTPUT, 0},
                     value);
    }
    catch (const std::exception& e)
    {
        lg2::error("Failed to request {GPIO_NAME} output: {ERROR}", "GPIO_NAME",
                   name, "ERROR", std::string(e.what()));
        return {};
    }
    lg2::info("{GPIO_NAME} set to {GPIO_VALUE}", "GPIO_NAME", name,
              "GPIO_VALUE", value);
    return line;
}

} // namespace gpio_lines
