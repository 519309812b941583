#pragma once

// A dbus-daemon of the test's own, listening in a fresh temporary
// directory, for tests that need a bus but no simulated platform.

#include <sys/types.h>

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
    std::string busAddress;
    pid_t daemon = -1;
};

} // namespace test
