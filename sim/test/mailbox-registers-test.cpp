#include "devices/mailbox-registers.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <stdexcept>

namespace sim
{
namespace
{

using testing::ElementsAre;
using testing::ElementsAreArray;

// Builds the string from a range so that zero bytes count; a plain literal would end at its first
// zero.
std::string bytesOf(std::initializer_list<std::uint8_t> values)
{
    return std::string(values.begin(), values.end());
}

class MailboxRegistersTest : public testing::Test
{
  protected:
    // Whether the oldest snapshot was dropped for the new one.
    bool hostWrite(std::initializer_list<MailboxRegisters::HostWrite> writes)
    {
        return registers.hostWrite(std::vector(writes));
    }

    // Four registers, so valid offsets are 0 to 3.
    MailboxRegisters registers{4};
};

TEST_F(MailboxRegistersTest, ReadBeforeAnySignalIsEagainWithNoData)
{
    auto result = registers.read(4);
    EXPECT_EQ(result.error, EAGAIN);
    EXPECT_TRUE(result.data.empty());
    EXPECT_FALSE(registers.readable());
}

TEST_F(MailboxRegistersTest, HostWriteQueuesOneSnapshotReadFromRegisterZero)
{
    EXPECT_FALSE(hostWrite({{1, 7}, {3, 255}}));
    EXPECT_TRUE(registers.readable());

    auto first = registers.read(4);
    EXPECT_EQ(first.error, 0);
    EXPECT_EQ(first.data, bytesOf({0, 7, 0, 255}));
    EXPECT_EQ(first.fault, ReadFault::none);
    EXPECT_FALSE(registers.readable());
    EXPECT_EQ(registers.read(4).error, EAGAIN);
}

TEST_F(MailboxRegistersTest, ReadDeliversAtMostTheRegisterCount)
{
    hostWrite({{0, 1}, {3, 4}});
    EXPECT_EQ(registers.read(100).data, bytesOf({1, 0, 0, 4}));
    EXPECT_FALSE(registers.signal());
    EXPECT_EQ(registers.read(2).data, bytesOf({1, 0}));
    EXPECT_EQ(registers.read(2).error, EAGAIN);
}

TEST_F(MailboxRegistersTest, HostWriteBeyondTheCountChangesNothing)
{
    std::vector<MailboxRegisters::HostWrite> writes = {{0, 9}, {4, 1}};
    EXPECT_THROW(static_cast<void>(registers.hostWrite(writes)),
                 std::out_of_range);
    EXPECT_THAT(registers.bytes(), ElementsAre(0, 0, 0, 0));
    EXPECT_FALSE(registers.readable());
    EXPECT_THROW(registers.get(4), std::out_of_range);
}

TEST_F(MailboxRegistersTest, ServiceWriteStoresWithoutMakingReadable)
{
    const std::uint8_t value = 171;
    EXPECT_EQ(registers.write(2, {&value, 1}), 1);
    EXPECT_EQ(registers.get(2), 171);
    EXPECT_FALSE(registers.readable());
    EXPECT_EQ(registers.read(4).error, EAGAIN);
    EXPECT_FALSE(registers.signal());
    EXPECT_EQ(registers.read(4).data, bytesOf({0, 0, 171, 0}));
}

// Each interrupt is a snapshot of its own, taken when it came.
TEST_F(MailboxRegistersTest, SnapshotsAreReadInTheOrderTheHostMadeThem)
{
    EXPECT_FALSE(hostWrite({{0, 1}}));
    EXPECT_FALSE(hostWrite({{2, 9}}));
    EXPECT_FALSE(registers.signal());
    EXPECT_EQ(registers.read(4).data, bytesOf({1, 0, 0, 0}));
    EXPECT_EQ(registers.read(4).data, bytesOf({1, 0, 9, 0}));
    EXPECT_EQ(registers.read(4).data, bytesOf({1, 0, 9, 0}));
    EXPECT_EQ(registers.read(4).error, EAGAIN);
}

TEST_F(MailboxRegistersTest, FifthSnapshotDropsTheOldest)
{
    for (std::uint8_t value = 1; value <= 4; ++value)
    {
        EXPECT_FALSE(hostWrite({{0, value}}));
    }
    EXPECT_TRUE(hostWrite({{0, 5}}));
    for (std::uint8_t value = 2; value <= 5; ++value)
    {
        EXPECT_EQ(registers.read(4).data, bytesOf({value, 0, 0, 0}));
    }
    EXPECT_EQ(registers.read(4).error, EAGAIN);
}

// As the driver does at open: what was queued before is older than the
// values it holds.
TEST_F(MailboxRegistersTest, LoadReplacesTheQueueWithTheCurrentValues)
{
    EXPECT_FALSE(hostWrite({{0, 1}}));
    EXPECT_FALSE(hostWrite({{3, 2}}));
    registers.loadQueue();
    EXPECT_EQ(registers.read(4).data, bytesOf({1, 0, 0, 2}));
    EXPECT_EQ(registers.read(4).error, EAGAIN);

    registers.loadQueue();
    EXPECT_EQ(registers.read(4).data, bytesOf({1, 0, 0, 2}));
}

TEST_F(MailboxRegistersTest, WritesAreRecordedInOrderIncludingRefusedOnes)
{
    const std::uint8_t first = 5;
    const std::uint8_t second = 6;
    EXPECT_EQ(registers.write(3, {&first, 1}), 1);
    // Stays in force until cleared with 0. Meanwhile write() returns the negated error and leaves
    // the register alone, but still logs the attempt.
    registers.refuseWrites(EACCES);
    EXPECT_EQ(registers.write(0, {&second, 1}), -EACCES);
    EXPECT_EQ(registers.get(0), 0);
    registers.refuseWrites(0);
    EXPECT_EQ(registers.write(0, {&second, 1}), 1);

    // Asserted because the indexing below needs three entries.
    ASSERT_EQ(registers.writes().size(), 3u);
    const auto& writes = registers.writes();
    EXPECT_EQ(writes[0].reg, 3u);
    EXPECT_EQ(writes[0].value, 5);
    EXPECT_FALSE(writes[0].refused);
    EXPECT_EQ(writes[1].reg, 0u);
    EXPECT_TRUE(writes[1].refused);
    EXPECT_FALSE(writes[2].refused);
    EXPECT_EQ(registers.get(0), 6);
}

struct WriteCase
{
    const char* name;
    std::size_t offset;
    std::vector<std::uint8_t> data;
    // The number of bytes taken, or a negated errno value.
    int result;
    std::vector<std::uint8_t> after;
};

class MailboxWriteTest : public testing::TestWithParam<WriteCase>
{
};

TEST_P(MailboxWriteTest, WriteTakesBytesWithinTheCountOnly)
{
    const auto& c = GetParam();
    MailboxRegisters registers(4);
    EXPECT_EQ(registers.write(c.offset, c.data), c.result);
    EXPECT_THAT(registers.bytes(), ElementsAreArray(c.after));
    // The log has one entry for each byte, so three bytes from offset 1 give three. A write
    // refused for its range leaves none, unlike one refused through refuseWrites().
    EXPECT_EQ(registers.writes().size(), c.result > 0 ? c.data.size() : 0u);
}

// RunsOverTheEnd starts at valid register 3, but its second byte would land on 4, so the first is
// not stored either.
INSTANTIATE_TEST_SUITE_P(
    Writes, MailboxWriteTest,
    testing::Values(
        WriteCase{"FirstRegister", 0, {9}, 1, {9, 0, 0, 0}},
        WriteCase{"LastRegister", 3, {9}, 1, {0, 0, 0, 9}},
        WriteCase{"SeveralRegisters", 1, {1, 2, 3}, 3, {0, 1, 2, 3}},
        WriteCase{"JustBeyond", 4, {9}, -EINVAL, {0, 0, 0, 0}},
        WriteCase{"FarBeyond", 1000, {9}, -EINVAL, {0, 0, 0, 0}},
        WriteCase{"RunsOverTheEnd", 3, {1, 2}, -EINVAL, {0, 0, 0, 0}}),
    [](const auto& info) { return info.param.name; });

struct FaultCase
{
    const char* name;
    ReadFault fault;
    int error;
    std::string data;
};

class MailboxReadFaultTest : public testing::TestWithParam<FaultCase>
{
};

TEST_P(MailboxReadFaultTest, FaultIsDeliveredOnceByTheNextRead)
{
    const auto& c = GetParam();
    MailboxRegisters registers(4);
    std::vector<MailboxRegisters::HostWrite> writes = {
        {0, 1}, {1, 2}, {2, 3}, {3, 4}};
    EXPECT_FALSE(registers.hostWrite(writes));
    registers.read(4);

    registers.armReadFault(c.fault);
    EXPECT_TRUE(registers.readable());
    auto faulty = registers.read(4);
    EXPECT_EQ(faulty.error, c.error);
    EXPECT_EQ(faulty.data, c.data);
    EXPECT_EQ(faulty.fault, c.fault);
    EXPECT_EQ(registers.read(4).error, EAGAIN);

    EXPECT_FALSE(registers.signal());
    auto healthy = registers.read(4);
    EXPECT_EQ(healthy.data, bytesOf({1, 2, 3, 4}));
    EXPECT_EQ(healthy.fault, ReadFault::none);
}

// The fault is delivered instead of the oldest snapshot.
TEST_P(MailboxReadFaultTest, FaultTakesTheOldestSnapshotWithIt)
{
    const auto& c = GetParam();
    MailboxRegisters registers(4);
    // Begins as the snapshot above: a short read delivers the same.
    std::vector<MailboxRegisters::HostWrite> first = {{0, 1}, {1, 2}};
    std::vector<MailboxRegisters::HostWrite> second = {{0, 7}};
    EXPECT_FALSE(registers.hostWrite(first));
    EXPECT_FALSE(registers.hostWrite(second));

    registers.armReadFault(c.fault);
    auto faulty = registers.read(4);
    EXPECT_EQ(faulty.error, c.error);
    EXPECT_EQ(faulty.data, c.data);
    EXPECT_EQ(faulty.fault, c.fault);
    EXPECT_EQ(registers.read(4).data, bytesOf({7, 2, 0, 0}));
    EXPECT_EQ(registers.read(4).error, EAGAIN);
}

// The short read delivers the first two of the four bytes and reports no error; end of file gives
// no data and no error either.
INSTANTIATE_TEST_SUITE_P(
    Faults, MailboxReadFaultTest,
    testing::Values(FaultCase{"Eio", ReadFault::eio, EIO, ""},
                    FaultCase{"Short", ReadFault::shortRead, 0, "\x01\x02"},
                    FaultCase{"Eof", ReadFault::eof, 0, ""}),
    [](const auto& info) { return info.param.name; });

TEST(ReadFaultNameTest, EveryArmableFaultParsesBackFromItsName)
{
    for (auto fault : {ReadFault::eio, ReadFault::shortRead, ReadFault::eof})
    {
        EXPECT_EQ(parseReadFault(readFaultName(fault)), fault);
    }
    EXPECT_EQ(readFaultName(ReadFault::shortRead), "short");
    // "none" is refused because it cannot be armed, and the upper-case spelling is refused too.
    EXPECT_EQ(parseReadFault("none"), std::nullopt);
    EXPECT_EQ(parseReadFault("EIO"), std::nullopt);
}

} // namespace
} // namespace sim
