#pragma once

#include "child-process.hpp"
#include "devices/fuse-server.hpp"
#include "event-loop.hpp"

#include <functional>

namespace sim
{

// Binds every file of a FUSE mount onto its production path. Looking up a
// FUSE file blocks until this process answers, so the binds run in a forked
// child while the loop serves the requests; the targets must exist.
class DeviceBinds
{
  public:
    // `onDone` gets the child's wait status (0: all bound), from the loop.
    DeviceBinds(EventLoop& loop, const FuseServer& fuse,
                std::function<void(int status)> onDone);
    ~DeviceBinds();
    DeviceBinds(const DeviceBinds&) = delete;
    DeviceBinds& operator=(const DeviceBinds&) = delete;

  private:
    void onExit();

    EventLoop& loop;
    std::function<void(int status)> done;
    ChildProcess binder;
};

} // namespace sim
