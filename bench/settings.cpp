/*
 * Turns the command line into a Settings value. The scan stores plain options at once but only
 * notes --quick and --repeat, which are applied after the loop in a fixed order. Checks that
 * involve several options also wait until the scan is over, so the order of the arguments does not
 * change the outcome.
 */
#include "settings.hpp"

#include "option-scan.hpp"

namespace bench
{
namespace
{

// Overwrites the repeat count too, so it must run before an explicit --repeat is applied.
void makeQuick(Settings& settings)
{
    settings.repeats = 3;
    settings.callWindow = std::chrono::milliseconds(150);
    settings.latencySamples = 50;
    settings.idleWindow = std::chrono::seconds(10);
    settings.idleSlices = 5;
    settings.pollWindow = std::chrono::seconds(6);
    settings.pollSlices = 3;
    settings.pollIntervals = 10;
    settings.memoryRepeats = 1;
}

// Text that is no whole number gives an empty optional; 0 parses but is refused too, since the
// figures need at least one run.
unsigned parseRepeats(const std::string& text)
{
    auto repeats = sim::wholeNumber<unsigned>(text);
    if (!repeats || *repeats == 0)
    {
        throw sim::UsageError("--repeat takes a count of at least 1: " + text);
    }
    return *repeats;
}

// Codes start above the range of a character, so they cannot clash with the character codes that
// getopt returns. The rest count up from there: repeatOption is 0x101.
enum
{
    quickOption = 0x100,
    repeatOption,
    outOption,
    armhfOption,
    serviceOption,
    liveOption,
    helpOption,
};

// With a null flag, getopt_long returns the last field as the option's code. The row of zeros
// marks the end of the table.
const option longOptions[] = {
    {"quick", no_argument, nullptr, quickOption},
    {"repeat", required_argument, nullptr, repeatOption},
    {"out", required_argument, nullptr, outOption},
    {"armhf", required_argument, nullptr, armhfOption},
    {"service", required_argument, nullptr, serviceOption},
    {"live", no_argument, nullptr, liveOption},
    {"help", no_argument, nullptr, helpOption},
    {nullptr, 0, nullptr, 0},
};

} // namespace

Settings parseSettings(const std::vector<std::string>& args)
{
    Settings settings;
    // The default goes in before the scan, so that --service replaces it.
    settings.serviceBinary = VELKORN_SERVICE_PATH;
    bool quick = false;
    std::optional<unsigned> repeats;
    // The last option that names a binary, which a live system has
    // installed already.
    const char* chosenBinary = nullptr;
    sim::OptionScan scan(args, "", longOptions);
    for (int code = scan.next(); code != -1; code = scan.next())
    {
        switch (code)
        {
        case quickOption:
            quick = true;
            break;
        case repeatOption:
            repeats = parseRepeats(scan.value());
            break;
        case outOption:
            settings.outputDir = scan.value();
            break;
        case armhfOption:
            settings.armhfBinary = scan.value();
            chosenBinary = "--armhf";
            break;
        case serviceOption:
            settings.serviceBinary = scan.value();
            chosenBinary = "--service";
            break;
        case liveOption:
            settings.live = true;
            break;
        case helpOption:
            // The scan goes on after --help, so a bad argument elsewhere is still refused.
            settings.help = true;
            break;
        }
    }
    auto operands = scan.operands();
    if (!operands.empty())
    {
        throw sim::UsageError("unknown argument: " + operands.front());
    }
    // With both --armhf and --service given, the message names whichever came last.
    if (settings.live && chosenBinary != nullptr)
    {
        throw sim::UsageError(std::string(chosenBinary) +
                              " names a binary; --live measures the "
                              "installed one");
    }
    // Quick first, so that an explicit --repeat wins wherever it stands.
    if (quick)
    {
        makeQuick(settings);
    }
    if (repeats)
    {
        settings.repeats = *repeats;
    }
    return settings;
}

} // namespace bench
