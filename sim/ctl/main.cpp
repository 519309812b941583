/*
 * Parses the options, then decides whether a command is carried out in this process or sent to the
 * launcher. The catalog check steers that choice: a valid command goes where its entry says, and
 * an invalid one is refused here only if its name belongs to the tool alone. Help and completion
 * work without a state directory, while everything else needs one from --dir or the environment.
 * Exceptions end in main, which turns them into exit statuses.
 */
#include "completion.hpp"
#include "control/closest-word.hpp"
#include "control/command-catalog.hpp"
#include "control/command-match.hpp"
#include "exit-status.hpp"
#include "launcher-request.hpp"
#include "observe-commands.hpp"
#include "script-command.hpp"
#include "state-dir.hpp"
#include "usage.hpp"

#include <array>
#include <cstdlib>
#include <getopt.h>
#include <iostream>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{

namespace exit_status = sim::ctl::exit_status;
constexpr const char* programName = "velkorn-simctl: ";
// What a misspelt option is compared with.
constexpr std::array<std::string_view, 2> longOptions = {"--dir", "--help"};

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
    bool help = false;
    std::vector<std::string> command;
};

std::string unknownOption(std::string_view given)
{
    // Cuts off an attached value so that only the name is compared and shown: --dri=/tmp/p is
    // looked up as --dri. Without an equals sign the whole word stays.
    given = given.substr(0, given.find('='));
    auto closest = sim::control::closestWord(given, longOptions);
    return "unknown option '" + std::string(given) + "'" +
           (closest ? "; did you mean '" + std::string(*closest) + "'?" : "");
}

// The options come before the command: its own words may start with a
// dash (journal --follow). Throws UsageError for an option without its
// value or one that does not exist.
Invocation parseArguments(int argc, char** argv)
{
    Invocation invocation;
    // Read before the options, so that a --dir on the command line overwrites it.
    if (const char* fromEnvironment = std::getenv(sim::state_dir::variable))
    {
        invocation.dir = fromEnvironment;
    }
    const std::array<option, 3> options = {{
        {"dir", required_argument, nullptr, 'd'},
        {"help", no_argument, nullptr, 'h'},
        {nullptr, 0, nullptr, 0},
    }};
    // Silences getopt's own messages; the cases below throw UsageError with the tool's wording
    // instead.
    opterr = 0;
    for (;;)
    {
        // The leading + stops at the first word that is not an option, which leaves a command's
        // own dashes alone. The colon after it makes a missing value come back as ':' rather than
        // '?', so the two mistakes get different messages.
        int option = getopt_long(argc, argv, "+:h", options.data(), nullptr);
        if (option == -1)
        {
            break;
        }
        switch (option)
        {
        case 'd':
            invocation.dir = optarg;
            break;
        case 'h':
            invocation.help = true;
            break;
        case ':':
            throw UsageError(
                "--dir needs a value: the platform's state directory");
        default:
            throw UsageError(unknownOption(argv[optind - 1]));
        }
    }
    // optind now stands at the command's first word; with no command the range is empty, which run
    // answers with the short usage.
    invocation.command.assign(argv + optind, argv + argc);
    return invocation;
}

// The launcher judges what it is sent, by the same catalog: its refusal
// says what is wrong, with the closest valid command when one is close.
int sendToLauncher(const std::string& dir,
                   const std::vector<std::string>& command)
{
    auto reply = sim::ctl::requestFromLauncher(dir, command);
    (reply.ok ? std::cout : std::cerr) << reply.output;
    return reply.ok ? exit_status::ok : exit_status::failed;
}

// Whether every command named `name` is one that velkorn-simctl carries
// out itself (journal is both: its controls go to the launcher).
bool onlyInTool(std::string_view name)
{
    // Stays false for a name the catalog does not have, so an unknown command counts as the
    // launcher's and is refused there.
    bool named = false;
    for (const auto& entry : sim::control::commandCatalog())
    {
        // Compares the first word of the synopsis only; one without a blank is taken whole,
        // because find then returns npos.
        if (entry.synopsis.substr(0, entry.synopsis.find(' ')) != name)
        {
            continue;
        }
        // One launcher entry settles it, whatever other entries of the same name say.
        if (entry.runsInLauncher())
        {
            return false;
        }
        named = true;
    }
    return named;
}

int runInTool(const Invocation& invocation,
              const sim::control::CommandCheck& check)
{
    const auto& command = invocation.command;
    // Reached without an entry only when run found the name to be the tool's alone; the launcher
    // would have nothing better to say about it.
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
    // Has to come before the directory check: completion must also answer while the user is still
    // typing --dir.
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
        // The check has already matched the words to one of the tool's entries, so a second word
        // can only be the one that asks to follow.
        return sim::ctl::printJournal(invocation.dir, command.size() > 1);
    }
    // Reached when the catalog assigns a command to the tool but no branch above handles it; a new
    // tool command needs both.
    std::cerr << programName << name << " is not in this build\n";
    return exit_status::usage;
}

int run(const Invocation& invocation)
{
    const auto& command = invocation.command;
    if (invocation.help)
    {
        std::cout << sim::ctl::manPage();
        return exit_status::ok;
    }
    if (command.empty())
    {
        std::cerr << sim::ctl::shortUsage();
        return exit_status::usage;
    }
    auto check = sim::control::checkCommand(command);
    // With an entry, the entry decides; without one, the name does. A mistyped journal command
    // therefore goes to the launcher, since journal has entries on both sides.
    if (check.entry ? !check.entry->runsInLauncher() : onlyInTool(command[0]))
    {
        return runInTool(invocation, check);
    }
    if (invocation.dir.empty())
    {
        return refuseWithoutDir();
    }
    return sendToLauncher(invocation.dir, command);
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
        // This handler must stay ahead of the one for std::exception, which would also catch
        // UsageError and return failed instead of usage.
        std::cerr << programName << e.what() << "\n";
        return exit_status::usage;
    }
    catch (const std::exception& e)
    {
        std::cerr << programName << e.what() << "\n";
        return exit_status::failed;
    }
}
