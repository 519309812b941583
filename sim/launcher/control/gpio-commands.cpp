/*
 * Carries out the "gpio" commands on the simulated lines and their log. A handler first gets the
 * targets, which throws where the platform has none, then finds the line its argument names and
 * makes one call on it. Commands that change something return no output; get and operations return
 * text. resetGpioState works apart from these, on a state directory.
 */
#include "control/gpio-commands.hpp"

#include "chip-layout.hpp"
#include "control/command-args.hpp"
#include "control/command-targets.hpp"

#include <array>
#include <stdexcept>

namespace sim::control::gpio_lines
{

namespace
{

constexpr const char* defaultHolder = "simctl";

const GpioTargets& simulatedLines(const CommandTargets& targets)
{
    if (!targets.gpio)
    {
        throw std::invalid_argument("no simulated GPIO lines on this platform");
    }
    return *targets.gpio;
}

const gpio::LineLayout& line(const CommandArgs& args, std::string_view token)
{
    return *admitted(gpio::findLine(args.word(token))).layout;
}

} // namespace

std::string set(const CommandTargets& targets, const CommandArgs& args)
{
    // The object is evaluated before the arguments, so a platform without lines is reported ahead
    // of a bad line name. Any word but "1" counts as level 0 here.
    simulatedLines(targets).lines.setLevel(line(args, "LINE"),
                                           args.word("0|1") == "1");
    return "";
}

std::string get(const CommandTargets& targets, const CommandArgs& args)
{
    return std::to_string(
               simulatedLines(targets).lines.level(line(args, "LINE"))) +
           "\n";
}

std::string makeInput(const CommandTargets& targets, const CommandArgs& args)
{
    simulatedLines(targets).lines.setDirection(line(args, "OUTPUT"),
                                               gpio::Direction::input);
    return "";
}

std::string makeAbsent(const CommandTargets& targets, const CommandArgs& args)
{
    simulatedLines(targets).lines.setAbsent(line(args, "LINE"), true);
    return "";
}

std::string makePresent(const CommandTargets& targets, const CommandArgs& args)
{
    simulatedLines(targets).lines.setAbsent(line(args, "LINE"), false);
    return "";
}

std::string rename(const CommandTargets& targets, const CommandArgs& args)
{
    // size() counts bytes, so a name with non-ASCII characters reaches the limit with fewer
    // letters: 31 bytes pass, 32 are refused. This check runs before the platform and the line are
    // looked up.
    const auto& name = args.word("NEW_NAME");
    // The kernel's line info holds 31 bytes of a name.
    if (name.size() > 31)
    {
        throw std::invalid_argument("a line name has at most 31 characters: " +
                                    name);
    }
    simulatedLines(targets).lines.rename(line(args, "LINE"), name);
    return "";
}

// Without a CONSUMER word the line is held in the name of "simctl".
std::string hold(const CommandTargets& targets, const CommandArgs& args)
{
    simulatedLines(targets).lines.hold(
        line(args, "LINE"),
        args.optionalWord("CONSUMER").value_or(defaultHolder));
    return "";
}

std::string release(const CommandTargets& targets, const CommandArgs& args)
{
    simulatedLines(targets).lines.release(line(args, "LINE"));
    return "";
}

std::string operations(const CommandTargets& targets, const CommandArgs&)
{
    return simulatedLines(targets).log.text();
}

} // namespace sim::control::gpio_lines

namespace sim::control
{

// Needs only the directory, not a CommandTargets, so it can run before the targets are set up. The
// objects are temporaries: what they reset has to live in the directory, not in them.
void resetGpioState(const std::string& stateDir)
{
    gpio::LineState(stateDir).reset();
    gpio::OperationLog(stateDir).clear();
}

} // namespace sim::control
