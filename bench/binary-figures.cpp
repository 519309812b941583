/*
 * Measures stripped binaries: each one is stripped into a scratch file, whose size is taken before
 * it is deleted, and the sizes become rows of the report. The input binaries are left as they are,
 * since strip is given a separate output path.
 */
#include "binary-figures.hpp"

#include "process.hpp"

#include <filesystem>
#include <stdexcept>

namespace bench
{
namespace
{

// The size of a copy of `binary` that `strip` (a program) stripped.
uintmax_t strippedSize(const std::string& binary, const std::string& strip,
                       const std::string& scratchDir)
{
    std::string copy = scratchDir + "/stripped-" +
                       std::filesystem::path(binary).filename().string();
    auto result =
        sim::runProcess({strip, "-o", copy, binary}, sim::environmentWith({}));
    if (result.status != 0)
    {
        throw std::runtime_error(strip + " " + binary + ": " + result.err);
    }
    auto size = std::filesystem::file_size(copy);
    std::filesystem::remove(copy);
    return size;
}

} // namespace

std::vector<Row> binaryFigures(const Settings& settings)
{
    auto service =
        strippedSize(VELKORN_SERVICE_PATH, "strip", settings.outputDir);
    auto floor = strippedSize(FLOOR_SERVER_PATH, "strip", settings.outputDir);
    // Stands unless the setting names a file that exists; an ARM binary needs the strip of its own
    // toolchain.
    std::string armhf = "n/a";
    if (!settings.armhfBinary.empty() &&
        std::filesystem::exists(settings.armhfBinary))
    {
        armhf = std::to_string(strippedSize(settings.armhfBinary,
                                            "arm-linux-gnueabihf-strip",
                                            settings.outputDir));
    }
    // The ratio is service over floor: 300000 and 200000 bytes give 1.5.
    return {
        {"Stripped binary, x86-64, bytes", std::to_string(service),
         std::to_string(floor),
         formatNumber(static_cast<double>(service) / static_cast<double>(floor),
                      1)},
        {"Stripped binary, armhf, bytes", armhf},
    };
}

} // namespace bench
