// The floor's mailbox (velkorn-sim --floor-mailbox): a second mailbox of the
// service's kind for the benchmark's floor server, beside the service's.

#include "platform.hpp"
#include "probe-lines.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

namespace sim
{
namespace
{

using namespace std::chrono_literals;
using testing::Contains;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;
using testing::StartsWith;

constexpr const char* floorMailbox = "/dev/aspeed-mbox-floor";
constexpr std::size_t registers = 4;

struct PresenceCase
{
    const char* name;
    bool asked;
    int probeStatus;
    std::string probeOutput;
};

class FloorMailboxPresenceTest : public testing::TestWithParam<PresenceCase>
{
};

// Of the service's mailbox's size when there, and no file at all otherwise.
TEST_P(FloorMailboxPresenceTest, ExistsOnlyWhenAsked)
{
    const auto& c = GetParam();
    Platform platform({.startService = false,
                       .mailboxSize = registers,
                       .floorMailbox = c.asked});
    std::string out;
    EXPECT_EQ(platform.runInside({DEVICE_PROBE_PATH, floorMailbox,
                                  "rdwr,nonblock,sync", "size"},
                                 &out),
              c.probeStatus);
    EXPECT_EQ(out, c.probeOutput);
    auto listed = HasSubstr("floor-mailbox /dev/aspeed-mbox-floor\n");
    if (c.asked)
    {
        EXPECT_THAT(platform.ctl({"status"}), listed);
    }
    else
    {
        EXPECT_THAT(platform.ctl({"status"}), Not(listed));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Options, FloorMailboxPresenceTest,
    testing::Values(PresenceCase{"Asked", true, 0, "size 4\n"},
                    PresenceCase{"NotAsked", false, 1, "open-device ENOENT\n"}),
    [](const auto& info) { return info.param.name; });

// While the service holds its own mailbox, the floor's takes an opener of
// its own and writes at the register's offset, and the service's registers,
// their writes and their "mbox-" events do not see any of it.
TEST(FloorMailboxTest, TakesWritesBesideTheServicesMailbox)
{
    Platform platform({.mailboxSize = registers, .floorMailbox = true});
    auto serviceOpened = platform.waitEvent(
        [](std::string_view line) { return line == "mbox-open"; }, 10s);
    EXPECT_THAT(
        probeLines(platform, {DEVICE_PROBE_PATH, floorMailbox,
                              "rdwr,nonblock,sync", "pwrite", "3", "171",
                              "pwrite", "4", "1", "open", "pwrite", "0", "5"}),
        ElementsAre("pwrite 1", "pwrite EINVAL", "open EBUSY", "pwrite 1"));
    platform.waitEvent([](std::string_view line)
                       { return line == "floor-mbox-close"; },
                       5s, serviceOpened);

    auto events = platform.events();
    std::vector<std::string> since(
        events.begin() + static_cast<std::ptrdiff_t>(serviceOpened) + 1,
        events.end());
    std::vector<std::string> floorEvents;
    std::copy_if(since.begin(), since.end(), std::back_inserter(floorEvents),
                 [](const std::string& line)
                 { return line.starts_with("floor-mbox-"); });
    EXPECT_THAT(floorEvents,
                ElementsAre("floor-mbox-open", "floor-mbox-write 3 171",
                            "floor-mbox-write-invalid 4 1",
                            "floor-mbox-open-busy", "floor-mbox-write 0 5",
                            "floor-mbox-close"));
    EXPECT_THAT(since, Not(Contains(StartsWith("mbox-write"))));
    EXPECT_THAT(since, Not(Contains("mbox-close")));
    EXPECT_EQ(platform.ctl({"mbox", "writes"}), "");
    EXPECT_EQ(platform.ctl({"mbox", "dump"}), "0 0\n1 0\n2 0\n3 0\n");
}

} // namespace
} // namespace sim
