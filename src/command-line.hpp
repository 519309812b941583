#pragma once

// The service's command line: it takes only --help and --version, and
// nothing beside them, since its wiring is fixed; any other word is a
// mistake to refuse before anything is opened.

#include <ostream>

namespace command_line
{

enum class Action
{
    run,    // no arguments: start the service
    exit,   // --help or --version answered on standard output
    refuse, // the bad word named on standard error; print the usage there
};

Action parse(int argc, char** argv);

// What the service is, that systemd starts it, and where its
// documentation is installed.
void printUsage(std::ostream& out);

} // namespace command_line
