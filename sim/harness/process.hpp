#pragma once

#include "child-process.hpp"

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace sim
{

struct ProcessResult
{
    int status = 0; // exit status, or 128 + signal number
    std::string out;
    std::string err;
};

// Runs argv (PATH lookup) with `env` as its whole environment and stdin
// from /dev/null, collecting stdout and stderr. `inChild` runs in the
// forked child before exec (e.g. to enter a namespace); if it throws, the
// child exits with 127 and the message on stderr.
ProcessResult runProcess(const std::vector<std::string>& argv,
                         const std::vector<std::string>& env,
                         const std::function<void()>& inChild = {});

// Waits until process `pid` (not necessarily a child) has exited; true if
// it has, or was already gone, within `deadline`.
bool exitsWithin(pid_t pid, std::chrono::milliseconds deadline);

} // namespace sim
