/*
 * Turns the argument list into one Invocation that tells the caller what to do, and writes the
 * usage text. parse() first collects every option, then decides in a fixed order: mistakes, then
 * help and version, then the check, then a normal run. It answers help and version itself on
 * standard output, while opening a wiring file is left to the caller.
 */
#include "command-line.hpp"

#include "platform-config.hpp"

#include <getopt.h>
#include <iostream>

namespace command_line
{

void printUsage(std::ostream& out)
{
    // The default file and the documentation directory are spliced in from the build's own
    // constants. The option list is plain text, so a change to the table in parse() has to be
    // repeated here.
    out << "Usage: velkorn [--config FILE]\n"
           "       velkorn --check-config FILE\n"
           "       velkorn --help | --version\n"
           "\n"
           "Publishes the host platform's state on the system D-Bus as\n"
           "xyz.openbmc_project.Velkorn, under /xyz/openbmc_project/misc: the\n"
           "host's boot progress, the LPC mailbox registers and the BIOS\n"
           "seamless-update handshake register.\n"
           "\n"
           "systemd starts it, from xyz.openbmc_project.Velkorn.service.\n"
           "\n"
           "      --config FILE        the platform's wiring (default:\n"
           "                           "
        << platform_config::defaultFile
        << " if it exists,\n"
           "                           else the reference board's)\n"
           "      --check-config FILE  check a wiring file, print FILE: ok or\n"
           "                           what is wrong, and exit\n"
           "  -h, --help               show this help and exit\n"
           "      --version            show the version and exit\n"
           "\n"
           "Its objects, properties, errors and journal records:\n"
        << VELKORN_DOC_DIR
        << "/interfaces.md\n"
           "The platform's wiring file:\n"
        << VELKORN_DOC_DIR << "/platform-config.md\n";
}

// getopt_long keeps its position in the global optind, so a second call in the same process would
// go on where the first one stopped.
Invocation parse(int argc, char** argv)
{
    enum
    {
        // Starts above any character value, so the long-only options cannot collide with 'h' or
        // with the '?' that getopt_long returns for an error.
        versionOption = 0x100,
        configOption,
        checkConfigOption,
    };
    static const option options[] = {
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, versionOption},
        {"config", required_argument, nullptr, configOption},
        {"check-config", required_argument, nullptr, checkConfigOption},
        {nullptr, 0, nullptr, 0},
    };
    bool help = false;
    bool version = false;
    std::optional<std::string> config;
    std::optional<std::string> checked;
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
        case configOption:
            // A repeated option overwrites the earlier value, so the last one counts.
            config = optarg;
            break;
        case checkConfigOption:
            checked = optarg;
            break;
        default: // getopt_long has named the bad option
            return {Action::refuse, std::nullopt};
        }
    }
    // GNU getopt_long moves plain words behind the options. "velkorn foo --help" ends with optind
    // 2 of argc 3 and "foo" at index 2, so it is refused and no help is printed.
    if (optind < argc)
    {
        std::cerr << "velkorn: unexpected argument '" << argv[optind] << "'\n";
        return {Action::refuse, std::nullopt};
    }
    // Tested before help and version are answered, so the contradictory pair is refused even next
    // to --help.
    if (config && checked)
    {
        std::cerr << "velkorn: --config and --check-config exclude each "
                     "other\n";
        return {Action::refuse, std::nullopt};
    }
    if (help)
    {
        printUsage(std::cout);
    }
    if (version)
    {
        std::cout << "velkorn " << VELKORN_VERSION << "\n";
    }
    // Help and version win over the file options: "--version --check-config F" prints the version
    // and leaves F unchecked. With both given, both are printed, help first.
    if (help || version)
    {
        return {Action::exit, std::nullopt};
    }
    if (checked)
    {
        return {Action::checkConfig, checked};
    }
    return {Action::run, config};
}

} // namespace command_line
