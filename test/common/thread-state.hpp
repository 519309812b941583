#pragma once

// What a thread of this or another process is doing right now, as the
// kernel shows it: for tests that must act while a peer is stuck in a call.

#include <sys/syscall.h>
#include <sys/types.h>

#include <fstream>
#include <string>

namespace test
{

// sendmsg(2) as the kernel numbers the call of a task running under
// qemu-user on an x86-64 machine, as the armhf tests do: the kernel sees
// qemu's own call. No test waits in the call of that number on ARM.
#if defined(__x86_64__)
constexpr long hostSendmsg = SYS_sendmsg;
#else
constexpr long hostSendmsg = 46;
#endif

// Whether thread `tid` (a process id stands for its main thread) is inside
// sendmsg(2) now, as a sender is while the receiver's queue is full.
inline bool blockedInSendmsg(pid_t tid)
{
    std::ifstream syscall("/proc/" + std::to_string(tid) + "/syscall");
    long number = -1;
    return static_cast<bool>(syscall >> number) &&
           (number == SYS_sendmsg || number == hostSendmsg);
}

} // namespace test
