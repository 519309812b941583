#include "control/espi-commands.hpp"

#include "control/command-args.hpp"
#include "control/command-targets.hpp"
#include "escape.hpp"

#include <array>
#include <stdexcept>

namespace sim::control::espi_commands
{

namespace
{

EspiDevice& device(const CommandTargets& targets)
{
    if (!targets.espi)
    {
        throw std::invalid_argument("no eSPI device (--without espi-pltrstn)");
    }
    return *targets.espi;
}

std::string send(const CommandTargets& targets, const CommandArgs& args)
{
    auto bytes = unescape(args.word("BYTES"));
    if (bytes.empty())
    {
        throw std::invalid_argument("espi send: no bytes given");
    }
    device(targets).send(bytes);
    return "";
}

std::string close(const CommandTargets& targets, const CommandArgs&)
{
    device(targets).close();
    return "";
}

std::string failNextRead(const CommandTargets& targets, const CommandArgs&)
{
    device(targets).armReadError();
    return "";
}

constexpr auto entries = std::to_array<CommandEntry>({
    {Subject::espi, "espi send BYTES",
     "Drive the PLTRST_N wire to each byte in turn (C escapes: 1, 0, \\x01, "
     "11): '1' high (host out of reset), '0' low; every reader of "
     "/dev/espi-pltrstn gets each, in order.",
     &send},
    {Subject::espi, "espi close",
     "Close the platform's end: readers get what they have pending, then "
     "end of file; the next 'service start' opens it again.",
     &close},
    {Subject::espi, "espi fault eio",
     "The next read fails with EIO, whatever is pending; a reader that waits "
     "gets it at once.",
     &failNextRead},
});

} // namespace

} // namespace sim::control::espi_commands

namespace sim::control
{

std::span<const CommandEntry> espiCommands()
{
    return espi_commands::entries;
}

} // namespace sim::control
