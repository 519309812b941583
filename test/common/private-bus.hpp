#pragma once

// A dbus-daemon of the test's own, listening in a fresh temporary
// directory, for tests that need a bus but no simulated platform.

#include "child-process.hpp"

#include <string>

namespace test
{

class PrivateBus
{
  public:
    PrivateBus();
    ~PrivateBus();
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    const std::string& address() const
    {
        return busAddress;
    }

    // Stops and resumes the daemon, so that its clients' sockets fill up.
    void pause();
    void resume();

  private:
    std::string dir;
    // Declared before the daemon, which is started to fill it in.
    std::string busAddress;
    sim::ChildProcess daemon;
};

} // namespace test
