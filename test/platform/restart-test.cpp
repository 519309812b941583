// What outlives a restart: the service killed and started again finds the
// platform where the hardware has it, and journald restarted under a
// service that logs every second loses none of its records.

#include "service-platform.hpp"
#include "state-dir.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <map>
#include <string>
#include <string_view>

namespace test
{
namespace
{

constexpr const char* statePath = "/xyz/openbmc_project/misc/platform_state";
constexpr const char* stateInterface = "xyz.openbmc_project.State.Host.Misc";
constexpr const char* mailboxInterface = "xyz.openbmc_project.Misc.Mailbox";

std::string registerPath(size_t reg)
{
    return "/xyz/openbmc_project/misc/mailbox/" + std::to_string(reg);
}

// Property name -> value of every mailbox register and the handshake, as
// GetManagedObjects lists them.
std::map<std::string, int> byteValues(sim::BusClient& bus)
{
    std::map<std::string, int> values;
    for (const auto& [path, interfaces] :
         bus.managedObjects(velkorn::service, velkorn::rootPath))
    {
        if (path.rfind("/xyz/openbmc_project/misc/mailbox/", 0) == 0)
        {
            values[path] = bus.getProperty<uint8_t>(velkorn::service, path,
                                                    mailboxInterface, "Value");
        }
        else if (path == velkorn::handshakePath)
        {
            values[path] = bus.getProperty<uint8_t>(velkorn::service, path,
                                                    velkorn::handshakeInterface,
                                                    velkorn::handshakeProperty);
        }
    }
    return values;
}

// The four platform-state properties, or none while it is unpublished.
std::map<std::string, bool> platformState(sim::BusClient& bus)
{
    std::map<std::string, bool> values;
    if (bus.managedObjects(velkorn::service, velkorn::rootPath)
            .count(statePath) == 0)
    {
        return values;
    }
    for (const char* name :
         {"ESpiPlatformReset", "CoreBiosDone", "PostComplete", "dimmI3cSwitch"})
    {
        values[name] = bus.getProperty<bool>(velkorn::service, statePath,
                                             stateInterface, name);
    }
    return values;
}

class RestartTest : public testing::Test
{
  protected:
    RestartTest()
    {
        // Every change of the objects wakes the waits below.
        velkorn.bus.watch(sim::objectManagerRule(velkorn::rootPath));
        velkorn.bus.watch(sim::propertiesChangedBelowRule(velkorn::rootPath));
    }

    void SetUp() override
    {
        if (sim::Platform::wrapsService(options))
        {
            // SIGKILL would end the wrapper (valgrind runs in the service's
            // process) before it writes the summary that judges the run.
            GTEST_SKIP() << "kills the service, and so its wrapper";
        }
    }

    void killService()
    {
        ASSERT_EQ(::kill(velkorn.platform.servicePid(), SIGKILL), 0);
        velkorn.platform.waitEvent(
            [](std::string_view e) { return e == "killed 9"; }, 10s);
    }

    const sim::PlatformOptions options{.mailboxSize = 4};
    ServicePlatform velkorn{options};
};

TEST_F(RestartTest, KilledServiceComesBackWithTheHardwareAsItIsNow)
{
    velkorn.waitRecords("Mailbox interface added", 4);
    // The bit after power-on, as the BIOS sets it: a poll while the host
    // is off clears the register.
    velkorn.platform.ctl({"host", "state", "Running"});
    velkorn.platform.ctl({"reg", "sio_status", "set", "1"});
    velkorn.waitRecord("Received CoreBiosDone = true");
    velkorn.platform.ctl({"mbox", "host-write", "2", "42"});
    velkorn.waitRecord("Mailbox value modified");
    auto objectsBefore =
        velkorn.bus.managedObjects(velkorn::service, velkorn::rootPath);

    killService();
    // The hardware moves on while nobody watches.
    velkorn.platform.ctl({"mbox", "host-write", "3", "5"});

    velkorn.platform.startService();
    EXPECT_FALSE(velkorn.waitForOwner(velkorn::service).empty());
    velkorn.waitRecords("Mailbox interface added", 8);
    EXPECT_EQ(byteValues(velkorn.bus),
              (std::map<std::string, int>{{registerPath(0), 0},
                                          {registerPath(1), 0},
                                          {registerPath(2), 42},
                                          {registerPath(3), 5},
                                          {velkorn::handshakePath, 10}}));
    // The platform state comes back by itself, the eSPI device reporting
    // the wire at open, with core BIOS done as the register says.
    ASSERT_TRUE(velkorn.bus.waitUntil(
        [&]
        {
            return velkorn.bus.managedObjects(
                       velkorn::service, velkorn::rootPath) == objectsBefore;
        },
        10s));
    EXPECT_TRUE(velkorn.bus.getProperty<bool>(velkorn::service, statePath,
                                              stateInterface, "CoreBiosDone"));
}

// The host model boots the host: PLTRST_N high, the SIO bit set, POST
// complete, the DIMM buses back with the BIOS. A new run publishes all of
// it again at once, and takes PLTRST_N high at start for no reset to act
// on: the BIOS's SIO bit stays.
TEST_F(RestartTest, KilledWhileTheHostRunsPublishesTheRunningPlatformAgain)
{
    // The host writes nothing while booted: the registers stay as they are.
    velkorn.platform.ctl({"host", "timing", "mailbox-write", "0"});
    velkorn.platform.ctl({"host", "transition", "On"});
    velkorn.platform.waitEvent(
        [](std::string_view e) { return e == "host-boot booted"; }, 20s);
    const std::map<std::string, bool> running{{"ESpiPlatformReset", true},
                                              {"CoreBiosDone", true},
                                              {"PostComplete", true},
                                              {"dimmI3cSwitch", false}};
    ASSERT_TRUE(velkorn.bus.waitUntil(
        [&] { return platformState(velkorn.bus) == running; }, 10s))
        << testing::PrintToString(platformState(velkorn.bus));
    velkorn.platform.ctl({"mbox", "host-write", "1", "17"});
    velkorn.waitRecord("Mailbox value modified");
    auto objectsBefore =
        velkorn.bus.managedObjects(velkorn::service, velkorn::rootPath);
    auto bytesBefore = byteValues(velkorn.bus);

    killService();
    size_t restarted = velkorn.platform.events().size();
    velkorn.platform.startService();
    ASSERT_FALSE(velkorn.waitForOwner(velkorn::service).empty());
    ASSERT_TRUE(velkorn.bus.waitUntil(
        [&]
        {
            return velkorn.bus.managedObjects(
                       velkorn::service, velkorn::rootPath) == objectsBefore &&
                   platformState(velkorn.bus) == running;
        },
        10s))
        << testing::PrintToString(platformState(velkorn.bus));
    EXPECT_EQ(byteValues(velkorn.bus), bytesBefore);
    EXPECT_EQ(velkorn.platform.ctl({"reg", "sio_status", "get"}), "1\\n\n");
    auto events = velkorn.platform.events();
    EXPECT_THAT(std::vector<std::string>(
                    events.begin() + static_cast<std::ptrdiff_t>(restarted),
                    events.end()),
                testing::Not(testing::Contains("write sio_status 1")));
}

// ---- journald restarted

// The DIMM poll's record while the host is on and the wire at 0.
constexpr std::string_view dimmPollRecord =
    "VWGPIO dimmI3cSwitch pin is not set";
constexpr std::string_view dimmPollRead = "read VW_DIMM_I3C_SWITCH 0";

// journald stopped and started again while the service logs a record each
// second. A record lost is a poll whose record reached neither the journal
// nor the service's standard error, where it writes what it cannot send.
// Counted: each poll reads the wire once, then logs. A record sent just as
// journald's socket went may show in both places, so there can be one
// more record than polls, never one fewer.
TEST(JournaldRestartTest, EveryRecordIsInTheJournalOrOnStandardError)
{
    ServicePlatform velkorn;
    auto& platform = velkorn.platform;
    auto isPollRead = [](std::string_view op) { return op == dimmPollRead; };
    // The manager's last construction step: from here on its subscription
    // to host state signals is in place.
    platform.waitEvent([](std::string_view e)
                       { return e == "stdout readDimmI3cSwitch stop"; },
                       10s);
    platform.ctl({"host", "state", "Running"});
    velkorn.waitRecord(dimmPollRecord);

    platform.ctl({"journal", "stop"});
    size_t stopped = platform.waitEvent(
        [](std::string_view e) { return e == "journal-stopped"; }, 10s);
    // Two polls while journald is away.
    size_t polled = platform.waitGpioOperation(isPollRead, 10s, stopped);
    platform.waitGpioOperation(isPollRead, 10s, polled + 1);
    platform.ctl({"journal", "start"});
    size_t started = platform.waitEvent([](std::string_view e)
                                        { return e == "journal-started"; },
                                        10s, stopped);
    polled = platform.waitGpioOperation(isPollRead, 10s, started);
    platform.waitGpioOperation(isPollRead, 10s, polled + 1);

    // The service ends at the device's end of file: every poll it made has
    // logged.
    platform.ctl({"espi", "close"});
    ASSERT_EQ(platform.waitExit(10s), 0);
    auto events = platform.events();
    const auto polls = static_cast<size_t>(std::count(
        events.begin(), events.end(), "gpio " + std::string(dimmPollRead)));

    auto onStandardError = [&]
    {
        std::ifstream file(sim::state_dir::pathIn(
            platform.dir(), sim::state_dir::serviceStderr));
        size_t count = 0;
        for (std::string line; std::getline(file, line);)
        {
            count += line.starts_with("<7>" + std::string(dimmPollRecord) + " ")
                         ? 1
                         : 0;
        }
        return count;
    }();
    // What journald still had queued arrives in the journal.
    velkorn.waitRecords(dimmPollRecord,
                        polls > onStandardError ? polls - onStandardError : 0);
    size_t inJournal = velkorn.records(dimmPollRecord).size();
    EXPECT_GE(inJournal + onStandardError, polls);
    EXPECT_LE(inJournal + onStandardError, polls + 1);
    // The polls while journald was away.
    EXPECT_GE(onStandardError, 1U);
}

} // namespace
} // namespace test
