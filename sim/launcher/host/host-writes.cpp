/*
 * Draws a repeatable series of writes from a fixed seed: a counter picks the target, the generator
 * the register and value.
 */
#include "host/host-writes.hpp"

namespace sim::host_boot
{

namespace
{

constexpr std::minstd_rand::result_type seed = 20240611;

} // namespace

HostWriteSequence::HostWriteSequence(std::size_t registerCount) :
    random(seed), mailboxSize(registerCount)
{
}

HostWrite HostWriteSequence::next()
{
    ++written;
    // Calls 4, 8, 12 go to the handshake. The test for zero keeps the later modulo from dividing
    // by zero.
    if (mailboxSize == 0 || written % handshakeEvery == 0)
    {
        return {HostWrite::Target::handshake, 0,
                static_cast<std::uint8_t>(random() % handshakeStates)};
    }
    auto reg = static_cast<std::size_t>(random() % mailboxSize);
    auto value = static_cast<std::uint8_t>(random() % 256);
    return {HostWrite::Target::mailbox, reg, value};
}

} // namespace sim::host_boot
