#include "settings.hpp"

#include <algorithm>
#include <stdexcept>

namespace bench
{
namespace
{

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

} // namespace

Settings parseSettings(const std::vector<std::string>& args)
{
    Settings settings;
    // Quick first, so that an explicit --repeat wins wherever it stands.
    if (std::find(args.begin(), args.end(), "--quick") != args.end())
    {
        makeQuick(settings);
    }
    for (size_t i = 0; i < args.size(); ++i)
    {
        const std::string& arg = args[i];
        auto value = [&]() -> const std::string&
        {
            if (i + 1 >= args.size())
            {
                throw std::invalid_argument(arg + " needs a value");
            }
            return args[++i];
        };
        if (arg == "--quick")
        {
            continue;
        }
        if (arg == "--help")
        {
            settings.help = true;
        }
        else if (arg == "--repeat")
        {
            settings.repeats = static_cast<unsigned>(std::stoul(value()));
            if (settings.repeats == 0)
            {
                throw std::invalid_argument("--repeat must be at least 1");
            }
        }
        else if (arg == "--out")
        {
            settings.outputDir = value();
        }
        else if (arg == "--armhf")
        {
            settings.armhfBinary = value();
        }
        else if (arg == "--service")
        {
            settings.serviceBinary = value();
        }
        else
        {
            throw std::invalid_argument("unknown argument " + arg);
        }
    }
    return settings;
}

} // namespace bench
