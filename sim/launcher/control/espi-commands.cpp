#include "control/espi-commands.hpp"

#include "escape.hpp"

#include <stdexcept>

namespace sim
{

CommandTable::Handler espiCommands(EspiDevice* device)
{
    return [device](CommandTable::Args args)
    {
        if (!device)
        {
            throw std::invalid_argument(
                "no eSPI device (--without espi-pltrstn)");
        }
        if (args.size() == 2 && args[0] == "send")
        {
            auto bytes = unescape(args[1]);
            if (bytes.empty())
            {
                throw std::invalid_argument("espi send: no bytes given");
            }
            device->send(bytes);
            return std::string();
        }
        if (args.size() == 1 && args[0] == "close")
        {
            device->close();
            return std::string();
        }
        if (args.size() == 2 && args[0] == "fault" && args[1] == "eio")
        {
            device->armReadError();
            return std::string();
        }
        throw std::invalid_argument(
            "usage: espi send BYTES | espi close | espi fault eio");
    };
}

} // namespace sim
