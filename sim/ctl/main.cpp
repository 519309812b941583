/*
 * Reads the command line, carries the command out here or passes it to the launcher, and turns the
 * result into an exit status. parseArguments splits off the platform directory; run then answers
 * help requests, gives commands marked Runs::tool in the catalog to runInTool and sends the rest
 * on. Tool commands must pass checkCommand first, whereas for the launcher's commands the check
 * only adds a hint to a refusal.
 */
#include "command-catalog.hpp"
#include "command-match.hpp"
#include "completion.hpp"
#include "exit-status.hpp"
#include "launcher-request.hpp"
#include "observe-commands.hpp"
#include "script-command.hpp"
#include "state-dir.hpp"
#include "usage.hpp"

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <span>
#include <string>
#include <vector>

namespace
{

namespace exit_status = sim::ctl::exit_status;
constexpr const char* programName = "velkorn-simctl: ";

int refuseWithoutDir()
{
    std::cerr << programName << "give --dir DIR or set "
              << sim::state_dir::variable << "\n";
    return exit_status::usage;
}

struct Invocation
{
    std::string dir;
    std::vector<std::string> command;
};

Invocation parseArguments(int argc, char** argv)
{
    Invocation invocation;
    // Read first so that --dir can override it.
    if (const char* fromEnvironment = std::getenv(sim::state_dir::variable))
    {
        invocation.dir = fromEnvironment;
    }
    int i = 1;
    // The option counts only as the first argument and with a value after it; otherwise it stays
    // in the command as an ordinary word.
    if (i + 1 < argc && std::string(argv[i]) == "--dir")
    {
        invocation.dir = argv[i + 1];
        i += 2;
    }
    invocation.command.assign(argv + i, argv + argc);
    return invocation;
}

// The launcher is the judge of its commands; when it refuses words that
// are not a command of the catalog either, the closest one helps.
int sendToLauncher(const std::string& dir,
                   const std::vector<std::string>& command,
                   const sim::ctl::CommandCheck& check)
{
    auto reply = sim::ctl::requestFromLauncher(dir, command);
    if (reply.ok)
    {
        std::cout << reply.output;
        return exit_status::ok;
    }
    std::cerr << reply.output;
    if (check.suggestion)
    {
        std::cerr << programName << "did you mean '" << *check.suggestion
                  << "'?\n";
    }
    return exit_status::failed;
}

// Whether `name` is a command that velkorn-simctl carries out itself.
bool runsInTool(std::string_view name)
{
    // Compares the first word alone, so a tool command with wrong arguments still goes to
    // runInTool and is refused there instead of reaching the launcher. A synopsis without a space
    // is taken whole, as find then returns npos.
    return std::ranges::any_of(
        sim::ctl::commandCatalog(),
        [&](const sim::ctl::CommandEntry& entry)
        {
            return entry.runs == sim::ctl::Runs::tool &&
                   entry.synopsis.substr(0, entry.synopsis.find(' ')) == name;
        });
}

int runInTool(const Invocation& invocation)
{
    const auto& command = invocation.command;
    auto check = sim::ctl::checkCommand(command);
    if (!check.entry)
    {
        std::cerr << programName << check.problem << "\n";
        return exit_status::usage;
    }
    const auto& name = command[0];
    if (name == "help")
    {
        std::cout << sim::ctl::manPage();
        return exit_status::ok;
    }
    if (name == "completion")
    {
        // command[1] and subspan(2) need a second word, which the synopsis in the catalog has to
        // require, since only checkCommand has looked at the length.
        std::cout << (command[1] == "bash"
                          ? sim::ctl::bashCompletionScript()
                          : sim::ctl::completionWords(
                                std::span(command).subspan(2)));
        return exit_status::ok;
    }
    // Asked only now because help and completion work without a platform.
    if (invocation.dir.empty())
    {
        return refuseWithoutDir();
    }
    if (name == "script")
    {
        return sim::ctl::runScriptCommand(invocation.dir, command[1]);
    }
    if (name == "watch")
    {
        return sim::ctl::watchPlatform(invocation.dir);
    }
    if (name == "view")
    {
        return sim::ctl::viewPlatform(invocation.dir);
    }
    // Reached by a tool command of the catalog that has no branch above, so a new Runs::tool entry
    // needs one here.
    std::cerr << programName << name << " is not in this build\n";
    return exit_status::usage;
}

int run(const Invocation& invocation)
{
    const auto& command = invocation.command;
    if (command.empty())
    {
        std::cerr << sim::ctl::shortUsage();
        return exit_status::usage;
    }
    if (command[0] == "--help" || command[0] == "-h")
    {
        std::cout << sim::ctl::manPage();
        return exit_status::ok;
    }
    if (runsInTool(command[0]))
    {
        return runInTool(invocation);
    }
    if (invocation.dir.empty())
    {
        return refuseWithoutDir();
    }
    return sendToLauncher(invocation.dir, command,
                          sim::ctl::checkCommand(command));
}

} // namespace

int main(int argc, char** argv)
{
    try
    {
        return run(parseArguments(argc, argv));
    }
    catch (const std::exception& e)
    {
        // Covers an unreachable launcher as well, which requestFromLauncher reports by throwing.
        std::cerr << programName << e.what() << "\n";
        return exit_status::failed;
    }
}
