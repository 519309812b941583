#include "command-line.hpp"
#include "connection.hpp"
#include "log.hpp"
#include "mailbox-mgr.hpp"
#include "object-server.hpp"
#include "platform-config.hpp"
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
#include <optional>
#include <string>
#include <unistd.h>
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
template <typename Manager, typename Wiring>
std::unique_ptr<Manager>
constructManager(boost::asio::io_context& io, dbus::ObjectServer& server,
                 std::shared_ptr<dbus::Connection>& conn, const char* name,
                 const Wiring& wiring, std::vector<startup_status::Part>& parts)
{
    try
    {
        auto manager = std::make_unique<Manager>(io, server, conn, wiring);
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

// A board without the part's device: nothing to open, nothing to report
// as an error.
template <typename Manager>
std::unique_ptr<Manager>
constructConfigured(boost::asio::io_context& io, dbus::ObjectServer& server,
                    std::shared_ptr<dbus::Connection>& conn, const char* name,
                    const std::optional<std::string>& device,
                    const char* notConfigured,
                    std::vector<startup_status::Part>& parts)
{
    if (!device)
    {
        logging::log<logging::Level::info>(notConfigured);
        parts.push_back({name, std::nullopt, false});
        return nullptr;
    }
    return constructManager<Manager>(io, server, conn, name, *device, parts);
}

// The file named on the command line, else the default one if it is
// there, else the reference board's wiring. A refusal is one error record
// and the same line on standard error; nothing has been opened yet.
std::optional<platform_config::Config>
loadConfig(const std::optional<std::string>& file)
{
    try
    {
        if (file)
        {
            return platform_config::load(*file);
        }
        if (::access(platform_config::defaultFile, F_OK) == 0)
        {
            return platform_config::load(platform_config::defaultFile);
        }
        return platform_config::Config{};
    }
    catch (const platform_config::Refusal& e)
    {
        logging::log<logging::Level::err>(e.what());
        std::cerr << e.what() << '\n';
        return std::nullopt;
    }
}

int checkConfig(const std::string& file)
{
    try
    {
        platform_config::load(file);
    }
    catch (const platform_config::Refusal& e)
    {
        std::cerr << e.what() << '\n';
        return 1;
    }
    std::cout << file << ": ok\n";
    return 0;
}

void run(const platform_config::Config& config)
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
                                        config, parts);
    std::unique_ptr<MailboxMgr> mailboxMgr = constructConfigured<MailboxMgr>(
        io, server, conn, "mailbox", config.mailboxDevice,
        "Mailbox not configured", parts);
    std::unique_ptr<SeamlessUpdate> seamlessUpdate =
        constructConfigured<SeamlessUpdate>(io, server, conn, "handshake",
                                            config.handshakeFile,
                                            "Handshake not configured", parts);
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
    const auto invocation = command_line::parse(argc, argv);
    switch (invocation.action)
    {
    case command_line::Action::run:
        break;
    case command_line::Action::checkConfig:
        return checkConfig(invocation.configFile.value_or(""));
    case command_line::Action::exit:
        return 0;
    case command_line::Action::refuse:
        command_line::printUsage(std::cerr);
        return 2;
    }
    // Before the bus name is claimed: a refused wiring touches nothing.
    const auto config = loadConfig(invocation.configFile);
    if (!config)
    {
        return 1;
    }
    try
    {
        run(*config);
    }
    catch (const std::exception& e)
    {
        logFailure(e);
        return 1;
    }
    return 0;
}
