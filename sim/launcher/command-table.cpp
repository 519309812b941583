/*
 * Maps the first word of a control command to its handler and turns the handler's output or
 * exception into a reply.
 */
#include "command-table.hpp"

#include <exception>

namespace sim
{

void CommandTable::add(std::string name, Handler handler)
{
    // emplace keeps the first handler if a name is added twice.
    handlers.emplace(std::move(name), std::move(handler));
}

control::Reply CommandTable::run(const std::vector<std::string>& args) const
{
    if (args.empty())
    {
        return {false, "no command given\n"};
    }
    auto it = handlers.find(args.front());
    if (it == handlers.end())
    {
        return {false, "unknown command: " + args.front() + "\n"};
    }
    try
    {
        // For {"espi", "close"} the handler gets {"close"}.
        return {true, it->second(Args(args).subspan(1))};
    }
    catch (const std::exception& e)
    {
        return {false, std::string(e.what()) + "\n"};
    }
}

} // namespace sim
