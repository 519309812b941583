#include "platform.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

namespace sim
{
namespace
{

using namespace std::chrono_literals;
using testing::ElementsAreArray;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;

constexpr auto deadline = 10s;
const std::string device = "/dev/espi-pltrstn";

std::vector<std::string> eventsStartingWith(Platform& platform,
                                            std::string_view prefix)
{
    std::vector<std::string> matching;
    for (const auto& line : platform.events())
    {
        if (line.starts_with(prefix))
        {
            matching.push_back(line);
        }
    }
    return matching;
}

bool hasEvent(Platform& platform, std::string_view event)
{
    auto lines = platform.events();
    return std::find(lines.begin(), lines.end(), event) != lines.end();
}

// What a non-blocking read inside the platform finds queued now (nothing,
// while the platform's end keeps the FIFO from reaching EOF).
std::string queuedBytes(Platform& platform)
{
    std::string out;
    platform.runInside({"/bin/sh", "-c",
                        "dd if=" + device +
                            " iflag=nonblock bs=4096 count=1 status=none "
                            "2>/dev/null"},
                       &out);
    return out;
}

struct SendCase
{
    const char* name;
    std::vector<std::string> sends; // 'espi send' arguments, C-escaped
    std::string bytes;              // what a reader gets
};

class EspiBytesTest : public testing::TestWithParam<SendCase>
{
};

TEST_P(EspiBytesTest, ArriveInOrderAtAReaderInside)
{
    Platform platform({.startService = false});
    std::vector<std::string> expectedEvents;
    for (const auto& send : GetParam().sends)
    {
        platform.ctl({"espi", "send", send});
    }
    for (char byte : GetParam().bytes)
    {
        expectedEvents.push_back("espi " + escape({&byte, 1}));
    }

    std::string out;
    ASSERT_EQ(
        platform.runInside(
            {"head", "-c", std::to_string(GetParam().bytes.size()), device},
            &out),
        0);
    EXPECT_EQ(out, GetParam().bytes);
    EXPECT_EQ(queuedBytes(platform), "");
    EXPECT_THAT(eventsStartingWith(platform, "espi "),
                ElementsAreArray(expectedEvents));
}

INSTANTIATE_TEST_SUITE_P(
    Sends, EspiBytesTest,
    testing::Values(
        SendCase{"ResetThenNoReset", {"1", "0"}, "10"},
        SendCase{"SeveralInOneSend", {"110"}, "110"},
        SendCase{"EscapedBytes", {"\\x01\\x00\\xff"}, {"\x01\x00\xff", 3}},
        SendCase{"NewlineAndBackslash", {"\\n", "\\\\"}, "\n\\"}),
    [](const auto& info) { return info.param.name; });

TEST(EspiTest, IsAFifoOnlyRootOpens)
{
    Platform platform({.startService = false});
    std::string out;
    ASSERT_EQ(platform.runInside({"stat", "-c", "%F %a %U", device}, &out), 0);
    EXPECT_EQ(out, "fifo 600 root\n");
}

// The service reads until EOF. Had it inherited the platform's read-write
// end, it would hold a writer itself and never see EOF.
TEST(EspiTest, CloseDeliversTheQueuedBytesThenEndOfFile)
{
    // The reader must hold the FIFO before the close, or its open would wait
    // for a writer that never comes.
    Platform platform(
        {.serviceCommand = {"/bin/sh", "-c",
                            "exec 3<" + device +
                                "; echo open; cat <&3; echo eof"}});
    platform.waitEvent(
        [](std::string_view line) { return line == "stdout open"; }, deadline);
    platform.ctl({"espi", "send", "x"});
    platform.ctl({"espi", "close"});
    EXPECT_EQ(platform.waitExit(deadline), 0);
    EXPECT_TRUE(hasEvent(platform, "stdout xeof"));
    EXPECT_THAT(platform.ctl({"status"}), HasSubstr("espi closed\n"));
    EXPECT_THROW(platform.ctl({"espi", "send", "1"}), std::runtime_error);
    EXPECT_THROW(platform.ctl({"espi", "close"}), std::runtime_error);
}

TEST(EspiTest, ServiceHoldsNoDescriptorOfThePlatformsEnd)
{
    Platform platform(
        {.serviceCommand = {"/bin/sh", "-c", "ls -l /proc/$$/fd"}});
    ASSERT_EQ(platform.waitExit(deadline), 0);
    auto listing = eventsStartingWith(platform, "stdout ");
    // The listing worked: it shows the standard descriptors.
    EXPECT_TRUE(std::any_of(listing.begin(), listing.end(),
                            [](const auto& line)
                            { return line.ends_with(" 0 -> /dev/null"); }));
    EXPECT_THAT(listing, Not(testing::Contains(HasSubstr("espi"))));
}

TEST(EspiTest, ServiceStartReopensAClosedDevice)
{
    Platform platform({.startService = false,
                       .serviceCommand = {"/bin/sh", "-c",
                                          "head -c 1 " + device + "; echo"}});
    platform.ctl({"espi", "close"});
    platform.startService();
    platform.ctl({"espi", "send", "y"});
    EXPECT_EQ(platform.waitExit(deadline), 0);
    auto lines = platform.events();
    auto reopened = std::find(lines.begin(), lines.end(), "espi-reopened");
    auto started = std::find_if(
        lines.begin(), lines.end(),
        [](const auto& line) { return line.starts_with("service-started"); });
    EXPECT_LT(reopened, started);
    EXPECT_TRUE(hasEvent(platform, "stdout y"));
}

TEST(EspiTest, LeftOutDeviceIsAbsentAndRefusesCommands)
{
    Platform platform({.startService = false, .without = {"espi-pltrstn"}});
    EXPECT_EQ(platform.runInside({"test", "-e", device}), 1);
    try
    {
        platform.ctl({"espi", "send", "1"});
        FAIL() << "a byte was sent to a left-out device";
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_THAT(e.what(), HasSubstr("--without espi-pltrstn"));
    }
    EXPECT_THAT(eventsStartingWith(platform, "espi"), IsEmpty());
}

} // namespace
} // namespace sim
