#include "seamless-update.hpp"

#include "register-text.hpp"

#include <optional>
#include <stdexcept>
#include <string>

namespace
{

constexpr const char* seamlessUpdatePath =
    "/xyz/openbmc_project/misc/bios_update_handshake";
constexpr const char* seamlessUpdateIntf = "xyz.openbmc_project.Misc.Seamless";

} // namespace

SeamlessUpdate::SeamlessUpdate(boost::asio::io_context& ioService,
                               dbus::ObjectServer& srv,
                               std::shared_ptr<dbus::Connection>& connection) :
    io(ioService),
    server(srv), conn(connection)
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

SeamlessUpdate::~SeamlessUpdate()
{
    if (deviceFile.is_open())
    {
        deviceFile.close();
    }
}

void SeamlessUpdate::checkAndRegisterSeamlessProperty()
{
    if (seamlessUpdateIface->is_initialized())
    {
        return;
    }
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
    const std::string device = "/sys/devices/platform/ahb/ahb:apb/"
                               "1e789000.lpc/1e789000.lpc:regs/sio29_status";
    deviceFile.open(device, std::ios::in | std::ios::out);
    if (!deviceFile.good())
    {
        throw std::runtime_error("Error opening" + device);
    }
}

void SeamlessUpdate::setSioRegister(const uint8_t& regVal)
{
    if (!deviceFile.is_open())
    {
        throw std::runtime_error("Error opening file");
    }
    // A register text without a line feed leaves the stream at end of file
    // after the read-back; that must not fail every later write.
    deviceFile.clear();
    deviceFile.seekp(0);
    // Not flushed here: the read-back's seek pushes the text out first.
    deviceFile << static_cast<unsigned>(regVal);
}

void SeamlessUpdate::readSioRegister()
{
    deviceFile.seekg(0);
    std::string line;
    std::getline(deviceFile, line, '\n');
    std::optional<uint32_t> value = register_text::parse(line);
    if (!value)
    {
        deviceFile.close();
        throw std::runtime_error("Invalid sioStatus string " + line);
    }
    sioStatus = static_cast<uint8_t>(*value);
}

int SeamlessUpdate::updateSioRegister(const uint8_t& regVal)
{
    sioStatus = regVal;
    setSioRegister(sioStatus);
    readSioRegister();
    return 1;
}
