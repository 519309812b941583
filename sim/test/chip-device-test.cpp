/*
 * Drives ChipDevice through the line-handle requests of the Linux GPIO character device and checks
 * three results: the error returned, the line levels in LineState and the text in OperationLog.
 * The fixture creates a directory for the state and the log, resets the state before each test and
 * removes the directory afterwards. A successful request yields a descriptor, which requestOn
 * records for closing and handleOf turns back into the LineHandle that later calls need. Refusals
 * come back from ioctl as positive errno values, while an unreadable level arrives as a
 * std::system_error.
 */
#include "chip-device.hpp"

#include <linux/gpio.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace sim::gpio
{
namespace
{

using testing::ElementsAre;

constexpr size_t bmcChip = 1;
constexpr unsigned selCpu0 = 3;
constexpr unsigned selCpu1 = 4;
constexpr size_t wireChip = 0;
// Offsets count within a chip, so this 3 and that of selCpu0 are different lines.
constexpr unsigned postComplete = 3;

// A fresh directory, or empty if mkdtemp fails (SetUp asserts on it).
std::string makeStateDir()
{
    // mkdtemp writes the chosen name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/velkorn-chip.XXXXXX";
    return ::mkdtemp(pattern) != nullptr ? pattern : "";
}

class ChipDeviceTest : public testing::Test
{
  protected:
    // The constructors only keep paths and references: nothing touches the
    // directory before SetUp.
    ChipDeviceTest() :
        stateDir(makeStateDir()), state(stateDir), log(stateDir),
        device(placeholders, state, log)
    {
    }
    void SetUp() override
    {
        ASSERT_FALSE(stateDir.empty()) << "mkdtemp failed";
        state.reset();
    }
    void TearDown() override
    {
        // Closes what requestOn recorded. A test that closes a handle itself must also take it out
        // of handles, or its number would be closed twice.
        for (int fd : handles)
        {
            ::close(fd);
        }
        std::filesystem::remove_all(stateDir);
    }

    // Fills in the request as a process would. The struct starts zeroed, so a line without a given
    // value asks for 0. Both lists must fit the struct's arrays of GPIOHANDLES_MAX entries, as the
    // copies do not check their length.
    gpiohandle_request request(std::vector<__u32> offsets, __u32 flags,
                               std::vector<__u8> values = {})
    {
        gpiohandle_request request{};
        std::copy(offsets.begin(), offsets.end(), request.lineoffsets);
        std::copy(values.begin(), values.end(), request.default_values);
        request.lines = static_cast<__u32>(offsets.size());
        request.flags = flags;
        std::strcpy(request.consumer_label, "unit");
        return request;
    }
    // The error of a request on `chip`; keeps the handle for TearDown.
    int requestOn(size_t chip, gpiohandle_request& handleRequest)
    {
        int error = device.ioctl(ChipFd{chip}, GPIO_GET_LINEHANDLE_IOCTL,
                                 &handleRequest);
        // On a refusal there is no descriptor to keep, so fd is left alone.
        if (error == 0)
        {
            handles.push_back(handleRequest.fd);
        }
        return error;
    }
    // The result of find is used unchecked, so fd must be an open handle from requestOn. An entry
    // that is not a LineHandle makes std::get throw. The caller gets a reference and not a copy,
    // so it should not be kept beyond the closing of the descriptor.
    const LineHandle& handleOf(int fd)
    {
        placeholders.pruneStale();
        return std::get<LineHandle>(*placeholders.find(fd));
    }
    // Reads the log from its start on each call, so a test sees the lines of its earlier steps as
    // well.
    std::vector<std::string> operations()
    {
        std::vector<std::string> lines;
        std::istringstream text(log.text());
        for (std::string line; std::getline(text, line);)
        {
            lines.push_back(line);
        }
        return lines;
    }

    // The order of these members matters, because they are initialised as declared here. The state
    // and the log are built from stateDir, and device is given the table, the state and the log,
    // so it has to come after them.
    std::string stateDir;
    LineState state;
    OperationLog log;
    PlaceholderTable placeholders;
    ChipDevice device;
    std::vector<int> handles;
};

struct RefusalCase
{
    const char* name;
    size_t chip;
    std::vector<__u32> offsets;
    __u32 flags;
    int error;
};

class ChipDeviceRefusalTest : public ChipDeviceTest,
                              public testing::WithParamInterface<RefusalCase>
{
};

TEST_P(ChipDeviceRefusalTest, RefusesAsTheKernelDoes)
{
    const auto& c = GetParam();
    // The default values are 1 so that a request that touched a line before being refused would
    // show: the level of selCpu0 would no longer be 0 in the last check.
    auto handleRequest = request(c.offsets, c.flags, {1, 1});
    EXPECT_EQ(requestOn(c.chip, handleRequest), c.error);
    EXPECT_TRUE(placeholders.empty());
    EXPECT_EQ(state.level(chips[bmcChip].lines[selCpu0]), 0);
}

// A malformed request gives EINVAL, a line that is already taken EBUSY, even if the same request
// took it, and a wire that cannot be driven EIO. The offset 8 lies beyond the chip and stands
// behind a valid one, so a single bad offset has to refuse the whole request.
INSTANTIATE_TEST_SUITE_P(
    Requests, ChipDeviceRefusalTest,
    testing::Values(
        RefusalCase{"NoLines", bmcChip, {}, GPIOHANDLE_REQUEST_OUTPUT, EINVAL},
        RefusalCase{"OffsetBeyondTheChip",
                    bmcChip,
                    {selCpu0, 8},
                    GPIOHANDLE_REQUEST_OUTPUT,
                    EINVAL},
        RefusalCase{"InputAndOutput",
                    bmcChip,
                    {selCpu0},
                    GPIOHANDLE_REQUEST_INPUT | GPIOHANDLE_REQUEST_OUTPUT,
                    EINVAL},
        RefusalCase{"UnknownFlag",
                    bmcChip,
                    {selCpu0},
                    GPIOHANDLE_REQUEST_OUTPUT | (1U << 8),
                    EINVAL},
        RefusalCase{"SameLineTwice",
                    bmcChip,
                    {selCpu0, selCpu0},
                    GPIOHANDLE_REQUEST_OUTPUT,
                    EBUSY},
        RefusalCase{"WireAsOutput",
                    wireChip,
                    {postComplete},
                    GPIOHANDLE_REQUEST_OUTPUT,
                    EIO}),
    [](const auto& info) { return info.param.name; });

TEST_F(ChipDeviceTest, ActiveLowInvertsWhatTheProcessSeesBothWays)
{
    // Active-low turns the requested values 1 and 0 into the levels 0 and 1. Reading inverts them
    // again, so the process gets back the 1 and 0 it asked for.
    auto handleRequest = request(
        {selCpu0, selCpu1},
        GPIOHANDLE_REQUEST_OUTPUT | GPIOHANDLE_REQUEST_ACTIVE_LOW, {1, 0});
    ASSERT_EQ(requestOn(bmcChip, handleRequest), 0);
    EXPECT_EQ(state.level(chips[bmcChip].lines[selCpu0]), 0);
    EXPECT_EQ(state.level(chips[bmcChip].lines[selCpu1]), 1);

    const auto& handle = handleOf(handleRequest.fd);
    gpiohandle_data values{};
    ASSERT_EQ(device.ioctl(handle, GPIOHANDLE_GET_LINE_VALUES_IOCTL, &values),
              0);
    EXPECT_EQ(values.values[0], 1);
    EXPECT_EQ(values.values[1], 0);

    gpioline_info info{};
    info.line_offset = selCpu0;
    ASSERT_EQ(device.ioctl(ChipFd{bmcChip}, GPIO_GET_LINEINFO_IOCTL, &info), 0);
    // GPIOLINE_FLAG_KERNEL marks a line in use. It is set here because the handle is still open,
    // and it is missing from the flags of a released line in the direction test below.
    EXPECT_EQ(info.flags, GPIOLINE_FLAG_KERNEL | GPIOLINE_FLAG_IS_OUT |
                              GPIOLINE_FLAG_ACTIVE_LOW);
    EXPECT_STREQ(info.consumer, "unit");

    // The log has the levels of the lines and not the inverted values the process sees. One call
    // that reads two lines logs one entry for each, and asking for line info logs none.
    EXPECT_THAT(
        operations(),
        ElementsAre("request SEL_CPU0_I3C_DDR_SW unit output 0 active-low",
                    "request SEL_CPU1_I3C_DDR_SW unit output 1 active-low",
                    "read SEL_CPU0_I3C_DDR_SW 0",
                    "read SEL_CPU1_I3C_DDR_SW 1"));
}

TEST_F(ChipDeviceTest, EveryFlagOfARequestIsLogged)
{
    auto handleRequest = request(
        {selCpu0}, GPIOHANDLE_REQUEST_INPUT | GPIOHANDLE_REQUEST_ACTIVE_LOW |
                       GPIOHANDLE_REQUEST_BIAS_PULL_UP);
    ASSERT_EQ(requestOn(bmcChip, handleRequest), 0);
    // An input is logged without a level, unlike an output, and the remaining flags follow the
    // direction.
    EXPECT_THAT(operations(),
                ElementsAre("request SEL_CPU0_I3C_DDR_SW unit input "
                            "active-low pull-up"));
}

// What a line is between requests: the kernel keeps a line's direction and
// level after the request is given up.
TEST_F(ChipDeviceTest, DirectionOutlivesTheRequestAndAsIsKeepsIt)
{
    const auto& line = chips[bmcChip].lines[selCpu0];
    auto lineFlags = [&]
    {
        gpioline_info info{};
        info.line_offset = selCpu0;
        // ASSERT_EQ cannot be used here: it returns without a value, and this lambda returns the
        // flags.
        EXPECT_EQ(device.ioctl(ChipFd{bmcChip}, GPIO_GET_LINEINFO_IOCTL, &info),
                  0);
        return info.flags;
    };
    auto requestReleased = [&](__u32 flags, std::vector<__u8> values)
    {
        auto handleRequest = request({selCpu0}, flags, std::move(values));
        ASSERT_EQ(requestOn(bmcChip, handleRequest), 0);
        // The release comes first because it needs the handle's entry, which is looked up by the
        // open descriptor. After the close the number leaves handles, so that TearDown does not
        // close it again, and pruning lets the table drop the entry.
        device.release(handleOf(handleRequest.fd));
        ::close(handles.back());
        handles.pop_back();
        placeholders.pruneStale();
    };

    // Made an input, as a pin nothing has driven yet.
    state.setDirection(line, Direction::input);
    EXPECT_EQ(lineFlags(), 0U);
    // Flags of 0 ask for neither input nor output, so the line keeps the direction it has.
    requestReleased(0, {});
    EXPECT_EQ(lineFlags(), 0U);

    requestReleased(GPIOHANDLE_REQUEST_OUTPUT, {1});
    EXPECT_EQ(lineFlags(), GPIOLINE_FLAG_IS_OUT);
    // The default value 0 is given on purpose. An as-is request must ignore it, so the level stays
    // at the 1 that the output request before it set.
    requestReleased(0, {0});
    EXPECT_EQ(lineFlags(), GPIOLINE_FLAG_IS_OUT);
    EXPECT_EQ(state.level(line), 1);

    requestReleased(GPIOHANDLE_REQUEST_INPUT, {});
    EXPECT_EQ(lineFlags(), 0U);
    EXPECT_THAT(operations(),
                ElementsAre("request SEL_CPU0_I3C_DDR_SW unit as-is",
                            "release SEL_CPU0_I3C_DDR_SW",
                            "request SEL_CPU0_I3C_DDR_SW unit output 1",
                            "release SEL_CPU0_I3C_DDR_SW",
                            "request SEL_CPU0_I3C_DDR_SW unit as-is",
                            "release SEL_CPU0_I3C_DDR_SW",
                            "request SEL_CPU0_I3C_DDR_SW unit input",
                            "release SEL_CPU0_I3C_DDR_SW"));
}

TEST_F(ChipDeviceTest, AWireStaysAnInput)
{
    const auto& wire = chips[wireChip].lines[postComplete];
    // The state ignores this without an error. A process that requests the same wire as an output
    // is refused with EIO instead, as the WireAsOutput case shows.
    state.setDirection(wire, Direction::output);
    EXPECT_EQ(state.direction(wire), Direction::input);
}

TEST_F(ChipDeviceTest, GarbledLevelFileFailsTheReadWithEio)
{
    auto handleRequest = request({selCpu0}, GPIOHANDLE_REQUEST_INPUT);
    ASSERT_EQ(requestOn(bmcChip, handleRequest), 0);
    // Written after the request has succeeded, so the failure can come only from the read below.
    // It also shows that the level is taken from the file at each read and not remembered from the
    // request.
    std::ofstream(stateDir + "/gpio/SEL_CPU0_I3C_DDR_SW/level") << "high\n";
    gpiohandle_data values{};
    try
    {
        // The failure arrives as an exception and not as a returned error. It is caught by hand
        // because EXPECT_THROW alone would not check the code.
        device.ioctl(handleOf(handleRequest.fd),
                     GPIOHANDLE_GET_LINE_VALUES_IOCTL, &values);
        FAIL() << "the read succeeded";
    }
    catch (const std::system_error& e)
    {
        EXPECT_EQ(e.code().value(), EIO);
    }
}

TEST_F(ChipDeviceTest, UnknownRequestsAreInvalid)
{
    gpiochip_info info{};
    // The struct does not belong to this request. That makes no difference as long as the request
    // is refused by its number.
    EXPECT_EQ(device.ioctl(ChipFd{bmcChip}, GPIO_GET_LINEEVENT_IOCTL, &info),
              EINVAL);
    gpioline_info line{};
    // The offset 8 is beyond this chip, as in the refusal cases above.
    line.line_offset = 8;
    EXPECT_EQ(device.ioctl(ChipFd{bmcChip}, GPIO_GET_LINEINFO_IOCTL, &line),
              EINVAL);
}

} // namespace
} // namespace sim::gpio
