#include "syscall-trace.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace bench
{
namespace
{

// Lines as `strace -f -qq -X raw -p PID` writes them for the service: a
// poll period is a timer's expiry, a line-info query, a line request, its
// read and its release.
const std::vector<std::string_view> twoPollPeriods = {
    "211   epoll_wait(5, 0x7ee0d1c8, 128, -1) = 1",
    "211   ioctl(7, 0xc16cb403, 0x7ee0d2a0) = 0",
    "211   ioctl(8, 0xc040b408, 0x7ee0d1f0) = 0",
    "211   close(8)                          = 0",
    "211   epoll_wait(5, 0x7ee0d1c8, 128, -1) = 1",
    "211   read(6, \"\\1\\0\\0\\0\\0\\0\\0\\0\", 8) = 8",
    "211   ioctl(7, 0xc048b402, 0x7ee0d1d8) = 0",
    "211   ioctl(7, 0xc16cb403, 0x7ee0d2a0) = 0",
    "211   ioctl(8, 0xc040b408, 0x7ee0d1f0) = 0",
    "211   close(8)                          = 0",
    "211   ioctl(7, 0xc16cb403, 0x7ee0d2a0) = 0",
    "211   close(8)                          = 0",
};

TEST(CountSyscallsTest, CountsWholePeriodsFromTheFirstRequestToTheLast)
{
    auto count = countSyscalls(twoPollPeriods);
    // Periods of 3 and 6 calls, each beginning with its request; the calls
    // before the first request and from the last on are not in them.
    EXPECT_EQ(count.lineRequests, 2u);
    EXPECT_EQ(count.calls, 9u);
}

TEST(CountSyscallsTest, AnInterruptedCallIsOneCallAndSignalsAreNone)
{
    const std::vector<std::string_view> lines = {
        "211   ioctl(7, 0xc16cb403, 0x7ee0d2a0) = 0",
        "211   epoll_wait(5,  <unfinished ...>",
        "212   futex(0x1f4e0, FUTEX_WAKE_PRIVATE, 1) = 0",
        "211   <... epoll_wait resumed>0x7ee0d1c8, 128, -1) = 1",
        "211   --- SIGALRM {si_signo=SIGALRM, si_code=SI_KERNEL} ---",
        "212   +++ exited with 0 +++",
        "211   ioctl(7, 0xc16cb403, 0x7ee0d2a0) = 0",
    };
    auto count = countSyscalls(lines);
    EXPECT_EQ(count.lineRequests, 1u);
    EXPECT_EQ(count.calls, 3u);
}

struct RequestCase
{
    const char* name;
    std::string_view request;
    size_t lineRequests;
};

void PrintTo(const RequestCase& request, std::ostream* out)
{
    *out << request.name;
}

class LineRequestKindTest : public testing::TestWithParam<RequestCase>
{
};

// Two calls carrying the request, one other call between them.
TEST_P(LineRequestKindTest, OnlyLineRequestsOfEitherInterfaceMarkAPoll)
{
    const std::vector<std::string_view> lines = {
        GetParam().request, "211   close(8) = 0", GetParam().request};
    EXPECT_EQ(countSyscalls(lines).lineRequests, GetParam().lineRequests);
}

INSTANTIATE_TEST_SUITE_P(
    Requests, LineRequestKindTest,
    testing::Values(
        RequestCase{"HandleRequest", "211   ioctl(7, 0xc16cb403, 0x7e) = 0", 1},
        RequestCase{"LineRequestV2", "211   ioctl(7, 0xc250b407, 0x7e) = 0", 1},
        RequestCase{"LineInfoQuery", "211   ioctl(7, 0xc048b402, 0x7e) = 0", 0},
        RequestCase{"RequestNumberAsAnAddress",
                    "211   read(7, 0xc16cb403, 64) = 0", 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CountSyscallsTest, FewerThanTwoRequestsGiveNoPeriod)
{
    const std::vector<std::string_view> lines = {
        "211   epoll_wait(5, 0x7ee0d1c8, 128, -1) = 1",
        "211   ioctl(7, 0xc16cb403, 0x7ee0d2a0) = 0",
        "211   close(8) = 0",
    };
    auto count = countSyscalls(lines);
    EXPECT_EQ(count.lineRequests, 0u);
    EXPECT_EQ(count.calls, 0u);
}

} // namespace
} // namespace bench
