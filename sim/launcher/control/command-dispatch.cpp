/*
 * Runs one command line: checkCommand fits the words to a catalog entry, whose handler then gets
 * the targets and the parsed arguments. A misfit, a command the launcher does not run and a
 * throwing handler each end in a failure reply.
 */
#include "control/command-dispatch.hpp"

#include "control/command-args.hpp"
#include "control/command-match.hpp"

#include <exception>

namespace sim::control
{

void runCommand(const CommandTargets& targets,
                const std::vector<std::string>& words, const Respond& respond)
{
    auto check = checkCommand(words);
    if (!check.entry)
    {
        respond({false, check.problem + "\n"});
        return;
    }
    const auto& entry = *check.entry;
    if (!entry.runsInLauncher())
    {
        respond({false, "'" + words.front() +
                            "' is carried out by velkorn-simctl itself\n"});
        return;
    }
    const CommandArgs args(std::move(check.tokens), words);
    try
    {
        // An immediate handler's text becomes the success reply here; a deferred one replies
        // itself, so if it threw after answering, the catch below would answer a second time.
        if (entry.run)
        {
            respond({true, entry.run(targets, args)});
        }
        else
        {
            entry.runDeferred(targets, args, respond);
        }
    }
    catch (const std::exception& e)
    {
        respond({false, std::string(e.what()) + "\n"});
    }
}

} // namespace sim::control
