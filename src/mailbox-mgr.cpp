/*
 * Mirrors the mailbox device's registers as D-Bus objects, one byte each. Construction opens the
 * device, asks for its register count and starts the first read; after that each completed
 * snapshot is compared with the cache and starts the next read. `mboxDataBuffer` is the cache that
 * property reads are served from, and `newMboxDataBuffer` receives the incoming snapshot. A
 * property write goes to the device first and reaches the cache when the device has taken it.
 */
#include "mailbox-mgr.hpp"

#include "linux/aspeed-lpc-mbox.h"
#include "log.hpp"

#include <sys/ioctl.h>

#include <fcntl.h>
#include <stdexcept>
#include <string>
#include <unistd.h>

namespace
{

constexpr const char* mboxPath = "/xyz/openbmc_project/misc/mailbox";
constexpr const char* mboxIntf = "xyz.openbmc_project.Misc.Mailbox";

} // namespace

// Reading is already under way when this returns. The callbacks capture `this`, so the object has
// to stay at its address while they can run.
MailboxMgr::MailboxMgr(boost::asio::io_context& ioService,
                       dbus::ObjectServer& srv,
                       std::shared_ptr<dbus::Connection>& /*connection*/,
                       std::string device) :
    mboxDevName(std::move(device)),
    io(ioService), server(srv)
{
    mboxInit();
}

MailboxMgr::~MailboxMgr()
{
    // The stream owns the descriptor: destroying it closes the device once
    // and abandons the pending read.
    mboxDev.reset();
}

void MailboxMgr::mboxInit()
{
    // O_NONBLOCK lets the event loop wait for the device instead of blocking in a read.
    mboxFd =
        ::open(mboxDevName.c_str(), O_RDWR | O_NONBLOCK | O_SYNC | O_CLOEXEC);
    if (mboxFd < 0)
    {
        throw std::runtime_error("Couldn't open mailbox dev");
    }
    // Until the stream exists nothing owns the descriptor, so a failure here has to close it by
    // hand. Afterwards the stream closes it, also when a later step throws; `mboxFd` stays as a
    // plain number for ioctl and pwrite.
    try
    {
        mboxDev =
            std::make_unique<boost::asio::posix::stream_descriptor>(io, mboxFd);
    }
    catch (...)
    {
        ::close(mboxFd);
        throw;
    }

    aspeed_mbox_ioctl_data mboxData{};
    if (::ioctl(mboxFd, ASPEED_MBOX_SIZE, &mboxData) < 0)
    {
        throw std::runtime_error("Unable to get mailbox size");
    }
    // With no registers the read buffer would be empty. Such a read completes at once with 0
    // bytes, which equals the expected size, and the monitor would spin without end.
    if (mboxData.data == 0)
    {
        throw std::runtime_error("Invalid mailbox size");
    }
    mboxSize = mboxData.data;
    logging::log<logging::Level::info>(
        ("Mailbox size: " + std::to_string(mboxSize)).c_str());

    // Both buffers get their full size before the first read and before the getter, which indexes
    // the cache without a bounds check, can be called.
    mboxDataBuffer.resize(mboxSize);
    newMboxDataBuffer.resize(mboxSize);
    registers = server.add_object_array<uint8_t>(
        mboxPath, mboxIntf, "Value",
        [this](size_t reg) { return mboxDataBuffer[reg]; },
        [this](size_t reg, const uint8_t& requested)
        { return setRegister(reg, requested); });
    asyncReadMbox();
}

void MailboxMgr::asyncReadMbox()
{
    // Every read delivers a whole snapshot from register 0, so one read
    // is one snapshot: continuing a short read would put register 0 of the
    // next snapshot in the middle of the buffer. A short read fails.
    mboxDev->async_read_some(boost::asio::buffer(newMboxDataBuffer),
                             [this](const boost::system::error_code& ec,
                                    size_t rlen) { onSnapshot(ec, rlen); });
}

// Handles one snapshot. Registers at or beyond the published count are new and go to publish();
// the others are signalled when they differ. If register 3 is cached as 0x00 and arrives as 0x5a,
// the cache is updated, the change is signalled and VALUE=0x5a is recorded; an equal byte causes
// nothing.
void MailboxMgr::onSnapshot(const boost::system::error_code& ec, size_t rlen)
{
    if (ec || rlen != mboxSize)
    {
        // The monitor stops for good; published objects keep serving.
        logging::log<logging::Level::err>("Failed to read Mailbox");
        return;
    }
    for (size_t reg = 0; reg < mboxSize; ++reg)
    {
        if (reg >= registers->published())
        {
            publish(reg);
        }
        else if (mboxDataBuffer[reg] != newMboxDataBuffer[reg])
        {
            // Stored before the signal, because the getter serves the property from this cache.
            mboxDataBuffer[reg] = newMboxDataBuffer[reg];
            registers->signal_property(reg);
            logging::log<logging::Level::info>(
                "Mailbox value modified",
                logging::entry("REGISTER=%d", static_cast<int>(reg)),
                logging::entry("VALUE=0x%x",
                               static_cast<int>(mboxDataBuffer[reg])));
        }
    }
    // Started after the loop is done, since the next read overwrites `newMboxDataBuffer`.
    asyncReadMbox();
}

// Publishes the next register in line, so `reg` must equal the published count; the ascending loop
// in onSnapshot() sees to that. The cache is filled first so that the new object appears with its
// real value.
void MailboxMgr::publish(size_t reg)
{
    mboxDataBuffer[reg] = newMboxDataBuffer[reg];
    // InterfacesAdded carries the value; no PropertiesChanged.
    registers->publish_next();
    logging::log<logging::Level::info>(
        "Mailbox interface added",
        logging::entry("REGISTER=%d", static_cast<int>(reg)),
        logging::entry("VALUE=0x%x", static_cast<int>(newMboxDataBuffer[reg])));
}

// Compares with the cache, not the device, so asking for the cached value writes nothing. After a
// successful write the cache already holds the new byte, and a snapshot that brings the same byte
// back raises no second signal.
dbus::SetResult MailboxMgr::setRegister(size_t reg, uint8_t requested)
{
    if (requested == mboxDataBuffer[reg])
    {
        return dbus::SetResult::unchanged;
    }
    if (writeMbox(static_cast<uint32_t>(reg), requested) != 1)
    {
        return dbus::SetResult::refused;
    }
    mboxDataBuffer[reg] = requested;
    return dbus::SetResult::changed;
}

// Returns 1 when the byte was written. A failed pwrite gives -1, which the cast turns into the
// largest size_t, so callers have to compare with 1 and not test for a negative or non-zero
// result.
size_t MailboxMgr::writeMbox(uint32_t reg, uint8_t mboxDataRegBVal)
{
    // The offset selects the register; the descriptor's position is not
    // used, so writes never disturb the snapshot reads.
    auto rc = static_cast<size_t>(
        ::pwrite(mboxFd, &mboxDataRegBVal, 1, static_cast<off_t>(reg)));
    if (rc == 1)
    {
        logging::log<logging::Level::info>(
            "Write to Mailbox success",
            logging::entry("REGISTER=%d", static_cast<int>(reg)),
            logging::entry("VALUE=0x%X", static_cast<int>(mboxDataRegBVal)));
    }
    else
    {
        logging::log<logging::Level::err>(
            "Error writing to Mailbox",
            logging::entry("REGISTER=%d", static_cast<int>(reg)),
            logging::entry("VALUE=0x%x", static_cast<int>(mboxDataRegBVal)));
    }
    return rc;
}
