/*
 * Holds the current transaction id in one variable that Scope objects set and put back; while it
 * is 0, id() falls back to a hash drawn once per process.
 */
#include "transaction.hpp"

#include <chrono>
#include <functional>
#include <string>
#include <unistd.h>

namespace logging::transaction
{
namespace
{

uint64_t current = 0;

uint64_t processId()
{
    static const uint64_t id = std::hash<std::string>{}(
        std::to_string(getpid()) + ":" +
        std::to_string(
            std::chrono::steady_clock::now().time_since_epoch().count()));
    return id;
}

} // namespace

uint64_t id()
{
    return current != 0 ? current : processId();
}

uint64_t idOf(std::string_view sender, uint64_t cookie)
{
    std::string key(sender);
    key += ':';
    key += std::to_string(cookie);
    return std::hash<std::string>{}(key);
}

// Scopes must end in reverse order of opening, as each restores what it found.
Scope::Scope(uint64_t id) : outer(current)
{
    current = id;
}

Scope::~Scope()
{
    current = outer;
}

} // namespace logging::transaction
