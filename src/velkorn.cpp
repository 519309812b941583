/*
 * Brings the service up, runs it and takes it down. The managers share one event loop, one bus
 * connection and one object server, all owned by run, and do their work from that loop. A standard
 * exception thrown by the common set-up or by a handler in the loop ends run and makes main return
 * 1, while a manager's failed construction leaves the exit status alone.
 */
#include "connection.hpp"
#include "log.hpp"
#include "mailbox-mgr.hpp"
#include "object-server.hpp"
#include "platform-state-mgr.hpp"
#include "seamless-update.hpp"

#include <systemd/sd-bus.h>

#include <boost/asio/io_context.hpp>

#include <exception>
#include <memory>

namespace
{

constexpr const char* velkornService = "xyz.openbmc_project.Velkorn";
constexpr const char* velkornIntf = "xyz.openbmc_project.Velkorn";
constexpr const char* velkornPath = "/xyz/openbmc_project/misc";

void logFailure(const std::exception& e)
{
    logging::log<logging::Level::err>(e.what());
}

// A manager that cannot be built is logged and left out; the others still
// start.
template <typename Manager>
std::unique_ptr<Manager>
constructManager(boost::asio::io_context& io, dbus::ObjectServer& server,
                 std::shared_ptr<dbus::Connection>& conn)
{
    try
    {
        return std::make_unique<Manager>(io, server, conn);
    }
    catch (const std::exception& e)
    {
        logFailure(e);
        return nullptr;
    }
}

void run()
{
    boost::asio::io_context io;
    auto conn = std::make_shared<dbus::Connection>(io);
    // Claimed before anything is published; no queueing: without the name
    // the service must not run at all.
    conn->request_name(velkornService, SD_BUS_NAME_REPLACE_EXISTING |
                                           SD_BUS_NAME_ALLOW_REPLACEMENT);
    dbus::ObjectServer server(conn, true);
    std::shared_ptr<dbus::Interface> mgrIntf =
        server.add_interface(velkornPath, velkornIntf);
    mgrIntf->initialize();
    server.add_manager(velkornPath);

    std::unique_ptr<PlatformState> platformState =
        constructManager<PlatformState>(io, server, conn);
    std::unique_ptr<MailboxMgr> mailboxMgr =
        constructManager<MailboxMgr>(io, server, conn);
    std::unique_ptr<SeamlessUpdate> seamlessUpdate =
        constructManager<SeamlessUpdate>(io, server, conn);

    // Blocks until the loop is stopped or has no work left; the managers must exist before this
    // point.
    io.run();

    // Released in reverse order of construction, and only after the loop has returned, as
    // PlatformState requires. The loop, connection and server are declared earlier in this
    // function, so they outlive the managers that refer to them.
    seamlessUpdate.reset();
    mailboxMgr.reset();
    platformState.reset();
    mgrIntf.reset();
}

} // namespace

int main()
{
    try
    {
        run();
    }
    catch (const std::exception& e)
    {
        logFailure(e);
        return 1;
    }
    return 0;
}
