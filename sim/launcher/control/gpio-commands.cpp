#include "control/gpio-commands.hpp"

#include "chip-layout.hpp"
#include "line-state.hpp"
#include "operation-log.hpp"

#include <algorithm>
#include <array>
#include <stdexcept>

namespace sim
{

namespace
{

constexpr const char* gpioUsage =
    "usage: gpio set LINE 0|1 | get LINE | input LINE | absent LINE | "
    "present LINE | hold LINE [CONSUMER] | release LINE | log";
constexpr const char* defaultHolder = "simctl";

const gpio::LineLayout& lineNamed(const std::string& name)
{
    auto location = gpio::findLine(name);
    if (!location)
    {
        throw std::invalid_argument("no GPIO line " + name);
    }
    return *location->layout;
}

int parseLevel(const std::string& text)
{
    if (text != "0" && text != "1")
    {
        throw std::invalid_argument("a level is 0 or 1, not " + text);
    }
    return text == "1";
}

std::string runOnLine(const gpio::LineState& state, CommandTable::Args args)
{
    const auto& command = args[0];
    constexpr std::array<std::string_view, 7> lineCommands = {
        "set", "get", "input", "absent", "present", "hold", "release"};
    if (std::ranges::find(lineCommands, command) == lineCommands.end())
    {
        throw std::invalid_argument(gpioUsage);
    }
    const auto& line = lineNamed(args[1]);
    auto extra = args.subspan(2);
    if (command == "set" && extra.size() == 1)
    {
        state.setLevel(line, parseLevel(extra[0]));
        return "";
    }
    if (command == "get" && extra.empty())
    {
        return std::to_string(state.level(line)) + "\n";
    }
    if (command == "input" && extra.empty())
    {
        if (line.direction == gpio::Direction::input)
        {
            throw std::invalid_argument(args[1] +
                                        " is a wire: always an input");
        }
        state.setDirection(line, gpio::Direction::input);
        return "";
    }
    if ((command == "absent" || command == "present") && extra.empty())
    {
        state.setAbsent(line, command == "absent");
        return "";
    }
    if (command == "hold" && extra.size() <= 1)
    {
        state.hold(line, extra.empty() ? defaultHolder : extra[0]);
        return "";
    }
    if (command == "release" && extra.empty())
    {
        state.release(line);
        return "";
    }
    throw std::invalid_argument(gpioUsage);
}

} // namespace

void resetGpioState(const std::string& stateDir)
{
    gpio::LineState(stateDir).reset();
    gpio::OperationLog(stateDir).clear();
}

CommandTable::Handler gpioCommands(const std::string& stateDir)
{
    return [state = gpio::LineState(stateDir),
            log = gpio::OperationLog(stateDir)](CommandTable::Args args)
    {
        if (args.size() == 1 && args[0] == "log")
        {
            return log.text();
        }
        if (args.size() < 2)
        {
            throw std::invalid_argument(gpioUsage);
        }
        return runOnLine(state, args);
    };
}

} // namespace sim
