#include "command-catalog.hpp"
#include "command-match.hpp"
#include "completion.hpp"
#include "launcher-request.hpp"
#include "scenario-parser.hpp"
#include "scenario-runner.hpp"
#include "state-dir.hpp"
#include "usage.hpp"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <span>
#include <sstream>
#include <string>
#include <vector>

namespace
{

constexpr int exitFailed = 1;
constexpr int exitUsage = 2;
constexpr const char* programName = "velkorn-simctl: ";

int refuseWithoutDir()
{
    std::cerr << programName << "give --dir DIR or set "
              << sim::state_dir::variable << "\n";
    return exitUsage;
}

struct Invocation
{
    std::string dir;
    std::vector<std::string> command;
};

Invocation parseArguments(int argc, char** argv)
{
    Invocation invocation;
    if (const char* fromEnvironment = std::getenv(sim::state_dir::variable))
    {
        invocation.dir = fromEnvironment;
    }
    int i = 1;
    if (i + 1 < argc && std::string(argv[i]) == "--dir")
    {
        invocation.dir = argv[i + 1];
        i += 2;
    }
    invocation.command.assign(argv + i, argv + argc);
    return invocation;
}

// "FILE:LINE: " for a line of the scenario, "FILE: " for the whole file.
std::string scenarioPlace(const std::string& name, size_t line)
{
    return name + (line == 0 ? "" : ":" + std::to_string(line)) + ": ";
}

int runScript(const std::string& dir, const std::string& file)
{
    const bool fromStdin = file == "-";
    const std::string name = fromStdin ? "<stdin>" : file;
    std::ifstream stream;
    if (!fromStdin)
    {
        stream.open(file);
        if (!stream)
        {
            std::cerr << programName << "cannot read " << file << "\n";
            return exitUsage;
        }
    }
    std::stringstream text;
    text << (fromStdin ? std::cin.rdbuf() : stream.rdbuf());
    auto scenario = sim::ctl::parseScenario(text.str());
    for (const auto& error : scenario.errors)
    {
        std::cerr << programName << scenarioPlace(name, error.line)
                  << error.message << "\n";
    }
    if (!scenario.errors.empty())
    {
        return exitUsage;
    }
    auto failure = sim::ctl::runScenario(dir, scenario.steps, std::cout);
    if (failure)
    {
        std::cerr << programName << scenarioPlace(name, failure->line)
                  << failure->message << "\n";
        return exitFailed;
    }
    return 0;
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
        return 0;
    }
    std::cerr << reply.output;
    if (check.suggestion)
    {
        std::cerr << programName << "did you mean '" << *check.suggestion
                  << "'?\n";
    }
    return exitFailed;
}

// Whether `name` is a command that velkorn-simctl carries out itself.
bool runsInTool(std::string_view name)
{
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
        return exitUsage;
    }
    const auto& name = command[0];
    if (name == "help")
    {
        std::cout << sim::ctl::manPage();
        return 0;
    }
    if (name == "completion")
    {
        std::cout << (command[1] == "bash"
                          ? sim::ctl::bashCompletionScript()
                          : sim::ctl::completionWords(
                                std::span(command).subspan(2)));
        return 0;
    }
    if (invocation.dir.empty())
    {
        return refuseWithoutDir();
    }
    if (name == "script")
    {
        return runScript(invocation.dir, command[1]);
    }
    std::cerr << programName << name << " is not in this build\n";
    return exitUsage;
}

int run(const Invocation& invocation)
{
    const auto& command = invocation.command;
    if (command.empty())
    {
        std::cerr << sim::ctl::shortUsage();
        return exitUsage;
    }
    if (command[0] == "--help" || command[0] == "-h")
    {
        std::cout << sim::ctl::manPage();
        return 0;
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
        std::cerr << programName << e.what() << "\n";
        return exitFailed;
    }
}
