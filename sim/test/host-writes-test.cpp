#include "host/host-writes.hpp"

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace sim::host_boot
{
namespace
{

constexpr int draws = 400;

// Takes the sequence by value, so drawing advances a copy and leaves the caller's object where it
// was.
std::vector<HostWrite> take(HostWriteSequence sequence, int count)
{
    std::vector<HostWrite> writes;
    writes.reserve(count);
    for (int i = 0; i < count; ++i)
    {
        writes.push_back(sequence.next());
    }
    return writes;
}

// Compares reg for handshake writes too, so that field must also repeat from run to run.
bool same(const HostWrite& a, const HostWrite& b)
{
    return a.target == b.target && a.reg == b.reg && a.value == b.value;
}

TEST(HostWriteSequenceTest, EveryBootWritesTheSame)
{
    auto first = take(HostWriteSequence(16), draws);
    auto second = take(HostWriteSequence(16), draws);
    for (int i = 0; i < draws; ++i)
    {
        EXPECT_TRUE(same(first.at(i), second.at(i))) << "write " << i;
    }
}

TEST(HostWriteSequenceTest, EveryFourthIsAHandshakeStatus)
{
    auto writes = take(HostWriteSequence(16), draws);
    std::set<std::uint8_t> handshakes;
    for (int i = 0; i < draws; ++i)
    {
        const auto& write = writes.at(i);
        // Counts writes from one: if handshakeEvery is 4, indices 3, 7 and 11 are handshakes, as
        // (3 + 1) % 4 is 0.
        bool handshake = (i + 1) % HostWriteSequence::handshakeEvery == 0;
        ASSERT_EQ(write.target == HostWrite::Target::handshake, handshake)
            << "write " << i;
        if (handshake)
        {
            EXPECT_LT(write.value, HostWriteSequence::handshakeStates);
            handshakes.insert(write.value);
        }
    }
    // Not one value over and over.
    EXPECT_GT(handshakes.size(), 1U);
}

TEST(HostWriteSequenceTest, MailboxWritesStayWithinTheRegisters)
{
    for (std::size_t size : {1U, 3U, 16U, 256U})
    {
        std::set<std::size_t> registers;
        std::set<std::uint8_t> values;
        for (const auto& write : take(HostWriteSequence(size), draws))
        {
            if (write.target == HostWrite::Target::mailbox)
            {
                EXPECT_LT(write.reg, size);
                registers.insert(write.reg);
                values.insert(write.value);
            }
        }
        // Spread over the registers, with varying values.
        if (size <= 16)
        {
            EXPECT_EQ(registers.size(), size);
        }
        else
        {
            // With every fourth write a handshake, 400 draws leave 300 for the mailbox. That is
            // too few to expect all 256 registers to be hit, so more than 128 is enough.
            EXPECT_GT(registers.size(), size / 2);
        }
        EXPECT_GT(values.size(), 50U) << size;
    }
}

TEST(HostWriteSequenceTest, WithoutMailboxOnlyTheHandshakeIsWritten)
{
    for (const auto& write : take(HostWriteSequence(0), draws))
    {
        // With no registers the one-in-four rhythm does not apply: each draw is a handshake.
        EXPECT_EQ(write.target, HostWrite::Target::handshake);
        EXPECT_LT(write.value, HostWriteSequence::handshakeStates);
    }
}

} // namespace
} // namespace sim::host_boot
