#include "seamless-update.hpp"

#include <string>

namespace
{

constexpr const char* seamlessUpdatePath =
    "/xyz/openbmc_project/misc/bios_update_handshake";
constexpr const char* seamlessUpdateIntf = "xyz.openbmc_project.Misc.Seamless";

} // namespace

SeamlessUpdate::SeamlessUpdate(boost::asio::io_context& ioService,
                               dbus::ObjectServer& srv,
                               std::shared_ptr<dbus::Connection>& connection,
                               std::string registerPath) :
    sioRegisterPath(std::move(registerPath)),
    io(ioService), server(srv), conn(connection)
{
    seamlessUpdateIface =
        server.add_interface(seamlessUpdatePath, seamlessUpdateIntf);
    checkAndRegisterSeamlessProperty();
    try
    {
        sioStatusInit();
        setSioRegister(sioStatus);
        readSioRegister();
    }
    catch (...)
    {
        // The set handler points at this object, which is about to vanish:
        // take the interface off the bus first.
        server.remove_interface(seamlessUpdateIface);
        seamlessUpdateIface.reset();
        throw;
    }
}

void SeamlessUpdate::checkAndRegisterSeamlessProperty()
{
    seamlessUpdateIface->register_property(
        "BiosUpdateHandshakeStatus", sioStatus,
        [this](const uint8_t& newValue, uint8_t& oldValue)
        {
            // The bus layer keeps the stored value unless this returns:
            // a client told its Set failed never reads the value back.
            oldValue = newValue;
            updateSioRegister(newValue);
            return true;
        });
    seamlessUpdateIface->initialize(true);
}

void SeamlessUpdate::sioStatusInit()
{
    deviceFile.open(sioRegisterPath);
}

void SeamlessUpdate::setSioRegister(const uint8_t& regVal)
{
    deviceFile.write(regVal);
}

void SeamlessUpdate::readSioRegister()
{
    sioStatus = static_cast<uint8_t>(deviceFile.read());
}

void SeamlessUpdate::updateSioRegister(const uint8_t& regVal)
{
    sioStatus = regVal;
    setSioRegister(sioStatus);
    readSioRegister();
}
