/*
 * Takes a scenario from its source to an exit status: the input is read whole, parsed, and run
 * only when the parser reported no errors. Complaints go to standard error and the steps' output
 * to standard output. Input that cannot be read or parsed gives the usage status, a failed step
 * the failed status.
 */
#include "script-command.hpp"

#include "exit-status.hpp"
#include "scenario-parser.hpp"
#include "scenario-runner.hpp"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

namespace sim::ctl
{

namespace
{

// "velkorn-simctl: FILE:LINE: " for a line of the scenario, without the
// line for the whole file.
std::string place(const std::string& name, size_t line)
{
    return "velkorn-simctl: " + name +
           (line == 0 ? "" : ":" + std::to_string(line)) + ": ";
}

} // namespace

int runScriptCommand(const std::string& dir, const std::string& file)
{
    const bool fromStdin = file == "-";
    const std::string name = fromStdin ? "<stdin>" : file;
    std::ifstream stream;
    if (!fromStdin)
    {
        // A directory opens, and then reads as nothing at all.
        errno = std::filesystem::is_directory(file) ? EISDIR : 0;
        if (errno == 0)
        {
            stream.open(file);
        }
        // A directory gets here unopened, with EISDIR still in errno. For anything else errno was
        // zeroed before the open, so a nonzero value comes from that open; EIO stands in if it
        // left none.
        if (!stream.is_open())
        {
            std::cerr << "velkorn-simctl: cannot read " << file << ": "
                      << std::strerror(errno != 0 ? errno : EIO) << "\n";
            return exit_status::usage;
        }
    }
    std::stringstream text;
    text << (fromStdin ? std::cin.rdbuf() : stream.rdbuf());
    auto scenario = parseScenario(text.str());
    for (const auto& error : scenario.errors)
    {
        std::cerr << place(name, error.line) << error.message << "\n";
    }
    if (!scenario.errors.empty())
    {
        return exit_status::usage;
    }
    if (auto failure = runScenario(dir, scenario.steps, std::cout))
    {
        std::cerr << place(name, failure->line) << failure->message << "\n";
        return exit_status::failed;
    }
    return exit_status::ok;
}

} // namespace sim::ctl
