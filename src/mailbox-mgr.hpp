#pragma once

#include "connection.hpp"
#include "object-array.hpp"
#include "object-server.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Exposes the registers of the LPC mailbox shared with the host, one object
// per register with the read-write byte "Value": host changes are announced,
// and Sets are written to the register.
//
// Lives until the event loop has stopped; nothing it starts can complete
// after it is gone.
class MailboxMgr
{
  public:
    // Throws when the device cannot be opened or sized; the device is
    // closed again then.
    MailboxMgr(boost::asio::io_context& ioService, dbus::ObjectServer& srv,
               std::shared_ptr<dbus::Connection>& connection,
               std::string device);
    ~MailboxMgr();

    MailboxMgr(const MailboxMgr&) = delete;
    MailboxMgr& operator=(const MailboxMgr&) = delete;

  private:
    // The mailbox node, from the platform's wiring.
    const std::string mboxDevName;

    void mboxInit();
    void asyncReadMbox();
    void onSnapshot(const boost::system::error_code& ec, size_t rlen);
    void publish(size_t reg);
    dbus::SetResult setRegister(size_t reg, uint8_t requested);
    size_t writeMbox(uint32_t reg, uint8_t mboxDataRegBVal);

    boost::asio::io_context& io;
    dbus::ObjectServer& server;
    // One object per register once the device is sized; their values are
    // mboxDataBuffer's.
    std::shared_ptr<dbus::ObjectArray<uint8_t>> registers;
    int mboxFd = -1;
    size_t mboxSize = 0;
    std::vector<uint8_t> mboxDataBuffer;
    // Declared before the stream that reads into it.
    std::vector<uint8_t> newMboxDataBuffer;
    std::unique_ptr<boost::asio::posix::stream_descriptor> mboxDev;
};
