/*
 * Passes the "espi" commands on to the simulated device. They share one lookup, which throws where
 * the platform has no such device, and return no output on success.
 */
#include "control/espi-commands.hpp"

#include "control/command-args.hpp"
#include "control/command-targets.hpp"
#include "escape.hpp"

#include <array>
#include <stdexcept>

namespace sim::control::espi
{

namespace
{

EspiDevice& device(const CommandTargets& targets)
{
    return required(targets.espi, "no eSPI device (--without espi-pltrstn)");
}

} // namespace

std::string send(const CommandTargets& targets, const CommandArgs& args)
{
    // The check is on the unescaped bytes and comes before the device lookup, so empty input is
    // reported even where there is no device.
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

} // namespace sim::control::espi
