/*
 * Keeps handlers by command name and runs the one the first word names. An immediate handler is
 * wrapped as a deferred one, so run has a single way to call them and turns what they throw into
 * failure replies.
 */
#include "control/command-table.hpp"

#include <exception>

namespace sim
{

void CommandTable::add(std::string name, Handler handler)
{
    addDeferred(std::move(name),
                [handler = std::move(handler)](
                    Args args, const control::Respond& respond) {
                    respond({true, handler(args)});
                });
}

void CommandTable::addDeferred(std::string name, DeferredHandler handler)
{
    // emplace leaves an existing entry alone, so the first handler added under a name stays.
    handlers.emplace(std::move(name), std::move(handler));
}

void CommandTable::run(const std::vector<std::string>& args,
                       const control::Respond& respond) const
{
    if (args.empty())
    {
        respond({false, "no command given\n"});
        return;
    }
    auto it = handlers.find(args.front());
    if (it == handlers.end())
    {
        respond({false, "unknown command: " + args.front() + "\n"});
        return;
    }
    try
    {
        it->second(Args(args).subspan(1), respond);
    }
    catch (const std::exception& e)
    {
        respond({false, std::string(e.what()) + "\n"});
    }
}

} // namespace sim
