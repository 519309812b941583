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
#include <getopt.h>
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

void printUsage(std::ostream& out)
{
    out << "Usage: velkorn [--help | --version]\n"
           "\n"
           "Publishes the host platform's state on the system D-Bus as\n"
           "xyz.openbmc_project.Velkorn, under /xyz/openbmc_project/misc: the\n"
           "host's boot progress, the LPC mailbox registers and the BIOS\n"
           "seamless-update handshake register.\n"
           "\n"
           "systemd starts it, from xyz.openbmc_project.Velkorn.service; it\n"
           "takes no other arguments.\n"
           "\n"
           "  -h, --help     show this help and exit\n"
           "      --version  show the version and exit\n"
           "\n"
           "Its objects, properties, errors and journal records:\n"
        << VELKORN_DOC_DIR << "/interfaces.md\n";
}

enum class Action
{
    run,
    exitOk,
    refuse,
};

// Only --help and --version are known, and nothing may come beside them:
// the service's wiring is fixed, so any other word is a mistake.
Action parseArguments(int argc, char** argv)
{
    enum
    {
        versionOption = 0x100,
    };
    static const option options[] = {
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, versionOption},
        {nullptr, 0, nullptr, 0},
    };
    bool help = false;
    bool version = false;
    int c = 0;
    while ((c = getopt_long(argc, argv, "h", options, nullptr)) != -1)
    {
        switch (c)
        {
        case 'h':
            help = true;
            break;
        case versionOption:
            version = true;
            break;
        default: // getopt_long has named the bad option
            return Action::refuse;
        }
    }
    if (optind < argc)
    {
        std::cerr << "velkorn: unexpected argument '" << argv[optind] << "'\n";
        return Action::refuse;
    }
    if (help)
    {
        printUsage(std::cout);
    }
    if (version)
    {
        std::cout << "velkorn " << VELKORN_VERSION << "\n";
    }
    return help || version ? Action::exitOk : Action::run;
}

} // namespace

int main(int argc, char** argv)
{
    switch (parseArguments(argc, argv))
    {
    case Action::run:
        break;
    case Action::exitOk:
        return 0;
    case Action::refuse:
        printUsage(std::cerr);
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
