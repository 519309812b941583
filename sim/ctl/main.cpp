#include "closest-word.hpp"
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
#include <array>
#include <cstdlib>
#include <iostream>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{

namespace exit_status = sim::ctl::exit_status;
constexpr const char* programName = "velkorn-simctl: ";
constexpr std::string_view dirOption = "--dir";
constexpr std::string_view longHelp = "--help";
constexpr std::string_view shortHelp = "-h";
// What a misspelt option is compared with.
constexpr std::array<std::string_view, 2> longOptions = {dirOption, longHelp};

// A command line that is wrong before any command is looked at.
struct UsageError : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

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

// Throws UsageError for an option without its value or one that does not
// exist.
Invocation parseArguments(int argc, char** argv)
{
    Invocation invocation;
    if (const char* fromEnvironment = std::getenv(sim::state_dir::variable))
    {
        invocation.dir = fromEnvironment;
    }
    std::span<char*> args(argv + 1, static_cast<size_t>(argc - 1));
    if (!args.empty() && args.front() == dirOption)
    {
        if (args.size() == 1)
        {
            throw UsageError(
                "--dir needs a value: the platform's state directory");
        }
        invocation.dir = args[1];
        args = args.subspan(2);
    }
    invocation.command.assign(args.begin(), args.end());
    if (!invocation.command.empty())
    {
        const std::string& first = invocation.command.front();
        if (first.starts_with('-') && first != shortHelp &&
            std::ranges::find(longOptions, first) == longOptions.end())
        {
            auto closest = sim::ctl::closestWord(first, longOptions);
            throw UsageError(
                "unknown option '" + first + "'" +
                (closest ? "; did you mean '" + std::string(*closest) + "'?"
                         : ""));
        }
    }
    return invocation;
}

// The launcher is the judge of its commands; when it refuses words that
// are not a command of the catalog either, the catalog tells the closest
// valid command, or else what is wrong and the commands that were meant.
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
    else if (!check.entry)
    {
        std::cerr << programName << check.problem << "\n";
    }
    return exit_status::failed;
}

// Whether every command named `name` is one that velkorn-simctl carries
// out itself (journal is both: its controls go to the launcher).
bool onlyInTool(std::string_view name)
{
    bool named = false;
    for (const auto& entry : sim::ctl::commandCatalog())
    {
        if (entry.synopsis.substr(0, entry.synopsis.find(' ')) != name)
        {
            continue;
        }
        if (entry.runs != sim::ctl::Runs::tool)
        {
            return false;
        }
        named = true;
    }
    return named;
}

int runInTool(const Invocation& invocation, const sim::ctl::CommandCheck& check)
{
    const auto& command = invocation.command;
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
        std::cout << (command[1] == "bash"
                          ? sim::ctl::bashCompletionScript()
                          : sim::ctl::completionWords(
                                std::span(command).subspan(2)));
        return exit_status::ok;
    }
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
    if (name == "journal")
    {
        return sim::ctl::printJournal(invocation.dir, command.size() > 1);
    }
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
    if (command[0] == longHelp || command[0] == shortHelp)
    {
        std::cout << sim::ctl::manPage();
        return exit_status::ok;
    }
    auto check = sim::ctl::checkCommand(command);
    if (check.entry ? check.entry->runs == sim::ctl::Runs::tool
                    : onlyInTool(command[0]))
    {
        return runInTool(invocation, check);
    }
    if (invocation.dir.empty())
    {
        return refuseWithoutDir();
    }
    return sendToLauncher(invocation.dir, command, check);
}

} // namespace

int main(int argc, char** argv)
{
    try
    {
        return run(parseArguments(argc, argv));
    }
    catch (const UsageError& e)
    {
        std::cerr << programName << e.what() << "\n";
        return exit_status::usage;
    }
    catch (const std::exception& e)
    {
        std::cerr << programName << e.what() << "\n";
        return exit_status::failed;
    }
}
