#pragma once

#include <string>

// velkorn-simctl's help text, laid out like a manual page.
namespace sim::ctl
{

// The whole text of --help, with every command of the catalog.
std::string manPage();

// The synopsis alone, for a command line without a command.
std::string shortUsage();

} // namespace sim::ctl
