#pragma once

// The service's command line: --help, --version, the platform's wiring
// (--config FILE) and a check of a wiring file for image builds
// (--check-config FILE). Any other word is a mistake to refuse before
// anything is opened.

#include <optional>
#include <ostream>
#include <string>

namespace command_line
{

enum class Action
{
    run,         // start the service
    checkConfig, // check `configFile` and exit
    exit,        // --help or --version answered on standard output
    refuse,      // the bad word named on standard error; print the usage there
};

struct Invocation
{
    Action action;
    // --config or --check-config; without it the service reads the default
    // file if there is one.
    std::optional<std::string> configFile;
};

Invocation parse(int argc, char** argv);

// What the service is, that systemd starts it, and where its
// documentation is installed.
void printUsage(std::ostream& out);

} // namespace command_line
