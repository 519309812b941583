#pragma once

// A process's system calls counted by the kernel's view of them (strace
// attached to the process), and among them its requests of GPIO lines: one
// request per poll of a named line.

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace bench
{

struct SyscallCount
{
    // From the first line request of the trace to the last, that one left
    // out: whole poll periods only.
    size_t calls = 0;
    size_t lineRequests = 0;
};

// Counts strace's output lines (as `strace -f -qq -X raw` writes them); a
// call that another thread interrupts is one call, its resumption no other.
SyscallCount countSyscalls(const std::vector<std::string_view>& lines);

// Traces `pid` for `window`; throws std::runtime_error when strace cannot
// run or attach.
SyscallCount traceSyscalls(pid_t pid, std::chrono::seconds window);

} // namespace bench
