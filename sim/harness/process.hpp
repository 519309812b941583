#pragma once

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

// Starts argv[0] (a path, no lookup) with this process's environment,
// stdin from /dev/null and stdout and stderr on `out` and `err`. The child
// gets SIGTERM when this process dies, so a crashed test leaves nothing
// behind; the caller reaps it.
pid_t spawnTied(const std::vector<std::string>& argv, int out, int err);

// Waits until process `pid` (not necessarily a child) has exited; true if
// it has, or was already gone, within `deadline`.
bool exitsWithin(pid_t pid, std::chrono::milliseconds deadline);

// This process's environment with `overrides` (NAME=value) replacing or
// adding variables.
std::vector<std::string>
environmentWith(const std::vector<std::string>& overrides);

} // namespace sim
