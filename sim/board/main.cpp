/*
 * Reads the command line, sets up the BoardHost on the system bus and runs it until its loop ends.
 * The exit status is 2, with the usage text, for a command line error, 1 for an exception during
 * setup or running, and otherwise whatever run() returns.
 */
#include "board-host.hpp"
#include "option-scan.hpp"

#include <iostream>

namespace
{

constexpr const char* usage =
    "usage: velkorn-board-host [--floor-mailbox] STATE_DIR\n"
    "  --floor-mailbox  a second mailbox like /dev/aspeed-mbox at\n"
    "                   /dev/aspeed-mbox-floor, for the benchmark's floor\n"
    "                   server\n";

enum
{
    // Lies above the values of a single character, so it cannot clash with a short option's
    // letter.
    floorMailboxOption = 0x100,
};

const option longOptions[] = {
    {"floor-mailbox", no_argument, nullptr, floorMailboxOption},
    {nullptr, 0, nullptr, 0},
};

struct BoardHostOptions
{
    std::string stateDir;
    bool floorMailbox = false;
};

BoardHostOptions parseOptions(const std::vector<std::string>& args)
{
    BoardHostOptions options;
    sim::OptionScan scan(args, "", longOptions);
    // Any other result ends the loop, and repeating the flag changes nothing.
    while (scan.next() == floorMailboxOption)
    {
        options.floorMailbox = true;
    }
    auto operands = scan.operands();
    if (operands.empty())
    {
        throw sim::UsageError("missing STATE_DIR");
    }
    // The message names the first operand too many: for "a b c" it is b.
    if (operands.size() > 1)
    {
        throw sim::UsageError("unknown argument: " + operands[1]);
    }
    options.stateDir = operands.front();
    return options;
}

} // namespace

// velkorn-board-host [--floor-mailbox] STATE_DIR: the emulated board's host
// side, run by its systemd unit before the service (see board-host.hpp).
int main(int argc, char** argv)
{
    BoardHostOptions options;
    try
    {
        options = parseOptions(std::vector<std::string>(argv + 1, argv + argc));
    }
    catch (const sim::UsageError& e)
    {
        std::cerr << "velkorn-board-host: " << e.what() << "\n" << usage;
        return 2;
    }
    try
    {
        sim::BoardHost host(options.stateDir,
                            "unix:path=/run/dbus/system_bus_socket",
                            options.floorMailbox);
        return host.run();
    }
    catch (const std::exception& e)
    {
        std::cerr << "velkorn-board-host: " << e.what() << "\n";
        return 1;
    }
}
