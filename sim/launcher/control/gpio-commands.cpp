#include "control/gpio-commands.hpp"

#include "chip-layout.hpp"
#include "control/command-args.hpp"
#include "control/command-targets.hpp"

#include <array>
#include <stdexcept>

namespace sim::control::gpio_commands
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

std::string set(const CommandTargets& targets, const CommandArgs& args)
{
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

constexpr auto entries = std::to_array<CommandEntry>({
    {Subject::gpio, "gpio set LINE 0|1",
     "Set a line's level (what reads return; for a select line, as if "
     "something else drove it).",
     &set},
    {Subject::gpio, "gpio get LINE", "The line's level now: 0 or 1.", &get},
    {Subject::gpio, "gpio input OUTPUT",
     "OUTPUT, a line the BMC drives, becomes an input, as a pin that the "
     "BMC's GPIO set-up has not yet made an output, until a request drives "
     "it again; 'gpio set' sets the level it reads.",
     &makeInput},
    {Subject::gpio, "gpio absent LINE",
     "The line loses its name: no lookup finds it.", &makeAbsent},
    {Subject::gpio, "gpio present LINE", "The line has its name again.",
     &makePresent},
    {Subject::gpio, "gpio hold LINE [CONSUMER]",
     "Another consumer (default \"simctl\") holds the line: requests fail "
     "with EBUSY.",
     &hold},
    {Subject::gpio, "gpio release LINE", "The other consumer lets it go.",
     &release},
    {Subject::gpio, "gpio log",
     "Every operation on the lines so far, one per line (also in the events "
     "log after \"gpio \").",
     &operations},
});

} // namespace

} // namespace sim::control::gpio_commands

namespace sim::control
{

void resetGpioState(const std::string& stateDir)
{
    gpio::LineState(stateDir).reset();
    gpio::OperationLog(stateDir).clear();
}

std::span<const CommandEntry> gpioCommands()
{
    return gpio_commands::entries;
}

} // namespace sim::control
