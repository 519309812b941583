#pragma once

#include "connection.hpp"
#include "interface.hpp"
#include "object-server.hpp"
#include "register-file.hpp"

#include <boost/asio/io_context.hpp>

#include <cstdint>
#include <memory>
#include <string>

// Publishes the BIOS seamless-update handshake register as the read-write
// byte "BiosUpdateHandshakeStatus": a Set writes the register and reads it
// back. The register is written with 10 at start-up.
class SeamlessUpdate
{
  public:
    // Throws when the register cannot be opened, written or read back; the
    // interface is withdrawn from the bus before the error leaves.
    SeamlessUpdate(boost::asio::io_context& ioService, dbus::ObjectServer& srv,
                   std::shared_ptr<dbus::Connection>& connection,
                   std::string registerPath);

    SeamlessUpdate(const SeamlessUpdate&) = delete;
    SeamlessUpdate& operator=(const SeamlessUpdate&) = delete;

  private:
    void checkAndRegisterSeamlessProperty();
    void sioStatusInit();
    void setSioRegister(const uint8_t& regVal);
    void readSioRegister();
    void updateSioRegister(const uint8_t& regVal);

    // The handshake register's attribute, from the platform's wiring.
    const std::string sioRegisterPath;
    RegisterFile deviceFile;
    // Every manager is built alike and holds the loop and its own copy of
    // the connection; this one needs neither, as its work happens in bus
    // callbacks.
    [[maybe_unused]] boost::asio::io_context& io;
    dbus::ObjectServer& server;
    [[maybe_unused]] std::shared_ptr<dbus::Connection> conn;
    std::shared_ptr<dbus::Interface> seamlessUpdateIface;
    uint8_t sioStatus = 10;
};
