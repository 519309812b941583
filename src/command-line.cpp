#include "command-line.hpp"

#include <getopt.h>
#include <iostream>

namespace command_line
{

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

Action parse(int argc, char** argv)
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
    return help || version ? Action::exit : Action::run;
}

} // namespace command_line
