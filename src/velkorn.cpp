#include "command-line.hpp"
#include "connection.hpp"
#include "log.hpp"
#include "mailbox-mgr.hpp"
#include "object-server.hpp"
#include "platform-state-mgr.hpp"
#include "seamless-update.hpp"
#include "startup-status.hpp"

#include <systemd/sd-bus.h>
#include <systemd/sd-daemon.h>

#include <boost/asio/io_context.hpp>

#include <cstring>
#include <exception>
#include <iostream>
#include <memory>
#include <vector>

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
// start. Either way `parts` learns how it went, under `name`.
template <typename Manager>
std::unique_ptr<Manager>
constructManager(boost::asio::io_context& io, dbus::ObjectServer& server,
                 std::shared_ptr<dbus::Connection>& conn, const char* name,
                 std::vector<startup_status::Part>& parts)
{
    try
    {
        auto manager = std::make_unique<Manager>(io, server, conn);
        parts.push_back({name, std::nullopt});
        return manager;
    }
    catch (const std::exception& e)
    {
        logFailure(e);
        parts.push_back({name, e.what()});
        return nullptr;
    }
}

// For `systemctl status`, which otherwise shows a service without its
// platform state as healthy as a whole one. Outside systemd there is no
// NOTIFY_SOCKET and nothing is sent.
void tellSystemd(const std::vector<startup_status::Part>& parts)
{
    const std::string status = "STATUS=" + startup_status::describe(parts);
    int r = sd_notify(0, status.c_str());
    if (r < 0)
    {
        logging::log<logging::Level::err>(
            "Failed to notify systemd",
            logging::entry("ERROR=%s", std::strerror(-r)));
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

    std::vector<startup_status::Part> parts;
    std::unique_ptr<PlatformState> platformState =
        constructManager<PlatformState>(io, server, conn, "platform state",
                                        parts);
    std::unique_ptr<MailboxMgr> mailboxMgr =
        constructManager<MailboxMgr>(io, server, conn, "mailbox", parts);
    std::unique_ptr<SeamlessUpdate> seamlessUpdate =
        constructManager<SeamlessUpdate>(io, server, conn, "handshake", parts);
    tellSystemd(parts);

    io.run();

    seamlessUpdate.reset();
    mailboxMgr.reset();
    platformState.reset();
    mgrIntf.reset();
}

} // namespace

int main(int argc, char** argv)
{
    switch (command_line::parse(argc, argv))
    {
    case command_line::Action::run:
        break;
    case command_line::Action::exit:
        return 0;
    case command_line::Action::refuse:
        command_line::printUsage(std::cerr);
        return 2;
    }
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
