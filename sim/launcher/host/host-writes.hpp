#pragma once

#include <cstddef>
#include <cstdint>
#include <random>

namespace sim::host_boot
{

// One write of the running host: a mailbox register, or the BIOS update
// handshake value (sio29_status).
struct HostWrite
{
    enum class Target
    {
        mailbox,
        handshake,
    };

    Target target;
    std::size_t reg; // the mailbox register; 0 for the handshake
    std::uint8_t value;
};

// The booted host's occasional writes: a mailbox register at random with a
// byte at random, and every fourth write a handshake status 0..3 instead.
// Seeded alike every time, so that each boot writes the same sequence and
// a run can be reproduced; with no mailbox registers only the handshake is
// written.
class HostWriteSequence
{
  public:
    static constexpr unsigned handshakeEvery = 4;
    static constexpr std::uint8_t handshakeStates = 4;

    explicit HostWriteSequence(std::size_t mailboxSize);

    HostWrite next();

  private:
    // minstd_rand's sequence is fixed by the standard; the distributions'
    // are not, so draws reduce its output directly.
    std::minstd_rand random;
    std::size_t mailboxSize;
    unsigned written = 0;
};

} // namespace sim::host_boot
