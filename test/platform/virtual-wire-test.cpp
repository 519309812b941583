// The two eSPI virtual wires of the platform state, BIOS POST complete and
// the DIMM I3C switch, driven through the simulated GPIO lines.

#include "platform-state-fixture.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <sstream>

namespace test
{
namespace
{

using testing::Each;
using testing::ElementsAre;
using testing::Ge;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;
using testing::SizeIs;
using testing::UnorderedElementsAre;

constexpr const char* postLine = "VW_FM_BIOS_POST_CMPLT_N";
constexpr const char* dimmLine = "VW_DIMM_I3C_SWITCH";
constexpr const char* selCpu0 = "SEL_CPU0_I3C_DDR_SW";
constexpr const char* selCpu1 = "SEL_CPU1_I3C_DDR_SW";

constexpr const char* postSetRecord = "PostComplete property is set to true";
constexpr const char* postNotSetRecord =
    "VWGPIO BIOS POST completion pin is not set";
constexpr const char* dimmSetRecord = "dimmI3cSwitch property is set to true";
constexpr const char* dimmNotSetRecord = "VWGPIO dimmI3cSwitch pin is not set";

// The structured records of a switch, as "PRIORITY MESSAGE NAME=VALUE...".
const std::set<std::string> switchMessages = {
    "{GPIO_NAME} set to {GPIO_VALUE}",
    "Switch CPU{CPU_ID} dimm I3C to BMC",
    "Switch CPU{CPU_ID} dimm I3C to BIOS",
    "Failed to find the {GPIO_NAME} line",
    "Failed to request {GPIO_NAME} output: {ERROR}",
    "Setting I3CSwitch GPIO failed",
};

class VirtualWireTest : public PlatformStateTest
{
  protected:
    explicit VirtualWireTest(sim::PlatformOptions options = {}) :
        PlatformStateTest(std::move(options))
    {
    }

    // Starts the service again (after a stop, or for a platform that did
    // not start it) and waits for the end of its construction.
    void startServiceAgain()
    {
        size_t before = mark();
        velkorn.platform.startService();
        velkorn.platform.waitEvent(
            [](std::string_view e)
            { return e == "stdout readDimmI3cSwitch stop"; },
            10s, before);
        started = mark();
    }

    void gpio(const std::string& command, const std::string& line,
              const std::string& value = "")
    {
        std::vector<std::string> args{"gpio", command, line};
        if (!value.empty())
        {
            args.push_back(value);
        }
        velkorn.platform.ctl(args);
    }

    // Waits for `count` operations equal to `operation` at or after event
    // `from`; returns the event index just past the last one.
    size_t waitOperations(const std::string& operation, size_t count = 1,
                          size_t from = 0)
    {
        for (size_t i = 0; i < count; ++i)
        {
            from = velkorn.platform.waitGpioOperation(
                       [&](std::string_view op) { return op == operation; },
                       10s, from) +
                   1;
        }
        return from;
    }

    // The operations on `line` since the service started, after it looked
    // at the select lines.
    std::vector<std::string> operationsOn(std::string_view line)
    {
        return operationsOn(line, started);
    }

    // The operations on `line` from event `from` on.
    std::vector<std::string> operationsOn(std::string_view line, size_t from)
    {
        std::vector<std::string> operations;
        auto events = velkorn.platform.events();
        for (size_t i = from; i < events.size(); ++i)
        {
            std::istringstream words(events[i]);
            std::string gpio;
            std::string kind;
            std::string label;
            words >> gpio >> kind >> label;
            if (gpio == "gpio" && label == line)
            {
                operations.push_back(events[i].substr(gpio.size() + 1));
            }
        }
        return operations;
    }

    // Whether an operation `pred` accepts shows up within `window` from
    // event `from`. Only for proving that a poll has ended, when nothing
    // else in the service ticks to wait for.
    bool operationWithin(std::function<bool(std::string_view)> pred,
                         std::chrono::milliseconds window, size_t from)
    {
        try
        {
            velkorn.platform.waitGpioOperation(std::move(pred), window, from);
            return true;
        }
        catch (const std::exception&)
        {
            return false;
        }
    }

    size_t mark()
    {
        return velkorn.platform.events().size();
    }

    // The platform state published while the host is off (the eSPI
    // device's sample at open and the first poll), so that what the wires
    // do after power-on shows as PropertiesChanged.
    void publishWithHostOff()
    {
        waitPublished();
    }

    // Host on, the platform state published and core BIOS found done.
    void bootToCoreBiosDone()
    {
        host("Running");
        sioStatus("1");
        velkorn.waitRecord("Received CoreBiosDone = true");
        waitPublished();
    }

    // The values `property` was signalled with, in order.
    std::vector<bool> changesOf(const std::string& property)
    {
        std::vector<bool> values;
        for (const auto& [name, value] : changes())
        {
            if (name == property)
            {
                values.push_back(value);
            }
        }
        return values;
    }

    // The gaps between the service's records with MESSAGE `message`.
    std::vector<std::chrono::microseconds> gapsBetween(std::string_view message)
    {
        auto records = velkorn.records(message);
        std::vector<std::chrono::microseconds> gaps;
        for (size_t i = 1; i < records.size(); ++i)
        {
            gaps.push_back(records[i].received - records[i - 1].received);
        }
        return gaps;
    }

    std::vector<std::string> switchRecords()
    {
        std::vector<std::string> described;
        for (auto& record : velkorn.platform.journal())
        {
            const std::string& message = record.fields["MESSAGE"];
            if (switchMessages.count(message) == 0)
            {
                continue;
            }
            std::string text = record.fields["PRIORITY"] + " " + message;
            for (const char* field : {"GPIO_NAME", "GPIO_VALUE", "CPU_ID"})
            {
                if (record.fields.count(field) != 0)
                {
                    text +=
                        std::string(" ") + field + "=" + record.fields[field];
                }
            }
            described.push_back(text);
        }
        return described;
    }

    std::string level(const std::string& line)
    {
        return velkorn.platform.ctl({"gpio", "get", line});
    }

    // The fixture's base has waited for the end of construction.
    size_t started = mark();
};

std::string read(const std::string& line, int level)
{
    return "read " + line + " " + std::to_string(level);
}

// ---- POST complete -------------------------------------------------------

TEST_F(VirtualWireTest, NoLineIsTouchedWhileCoreBiosIsNotDone)
{
    // Host off from the start: the select lines are looked at, as they
    // are, and nothing else happens on the lines.
    velkorn.waitRecord(hostOffRecord);
    EXPECT_EQ(velkorn.platform.ctl({"gpio", "log"}),
              "request SEL_CPU0_I3C_DDR_SW velkorn as-is\n"
              "read SEL_CPU0_I3C_DDR_SW 0\n"
              "release SEL_CPU0_I3C_DDR_SW\n"
              "request SEL_CPU1_I3C_DDR_SW velkorn as-is\n"
              "read SEL_CPU1_I3C_DDR_SW 0\n"
              "release SEL_CPU1_I3C_DDR_SW\n");

    // Host on, core BIOS not done: three polls of the register pass.
    host("Running");
    size_t polled = mark();
    for (int i = 0; i < 3; ++i)
    {
        polled = velkorn.platform.waitEvent([](std::string_view e)
                                            { return e == "read sio_status"; },
                                            10s, polled) +
                 1;
    }
    EXPECT_THAT(operationsOn(postLine), IsEmpty());
    EXPECT_FALSE(get("PostComplete"));
}

TEST_F(VirtualWireTest, WireAssertedAtTheFirstReadIsPublishedOnce)
{
    gpio("set", postLine, "0");
    bootToCoreBiosDone();
    ASSERT_TRUE(waitChange("PostComplete", true));
    auto record = velkorn.waitRecord(postSetRecord);
    EXPECT_EQ(record.fields["PRIORITY"], "7");
    EXPECT_TRUE(get("PostComplete"));

    // Two DIMM polls later, still the one read: nothing was scheduled.
    waitOperations(read(dimmLine, 0), 2, mark());
    EXPECT_THAT(operationsOn(postLine),
                ElementsAre("request VW_FM_BIOS_POST_CMPLT_N tressidor input",
                            read(postLine, 0),
                            "release VW_FM_BIOS_POST_CMPLT_N"));
    EXPECT_THAT(changesOf("PostComplete"), ElementsAre(true));
    EXPECT_THAT(velkorn.records(postSetRecord), SizeIs(1));
}

TEST_F(VirtualWireTest, ReadsEverySecondUntilTheWireIsAsserted)
{
    bootToCoreBiosDone();
    waitOperations(read(postLine, 1), 3);
    gpio("set", postLine, "0");
    // The line is given up after the property is published: the last read
    // is complete at its release.
    size_t asserted = waitOperations(read(postLine, 0));
    waitOperations("release VW_FM_BIOS_POST_CMPLT_N", 1, asserted);
    velkorn.waitRecord(postSetRecord);
    ASSERT_TRUE(waitChange("PostComplete", true));

    auto operations = operationsOn(postLine);
    size_t notSet =
        std::count(operations.begin(), operations.end(), read(postLine, 1));
    ASSERT_GE(notSet, 3U);
    EXPECT_THAT(velkorn.records(postNotSetRecord), SizeIs(notSet));
    EXPECT_THAT(changesOf("PostComplete"), ElementsAre(true));
    // Each read requests the wire afresh, as a plain input, and gives it up.
    std::vector<std::string> oneRead{
        "request VW_FM_BIOS_POST_CMPLT_N tressidor input", "",
        "release VW_FM_BIOS_POST_CMPLT_N"};
    ASSERT_EQ(operations.size(), 3 * (notSet + 1));
    for (size_t i = 0; i < operations.size(); i += 3)
    {
        EXPECT_EQ(operations[i], oneRead[0]);
        EXPECT_EQ(operations[i + 2], oneRead[2]);
    }
    // The timer is re-armed after each read: about a second between them.
    EXPECT_THAT(gapsBetween(postNotSetRecord), Each(Ge(900ms)));
}

TEST_F(VirtualWireTest, CoreBiosLostWhilePollingEndsThePoll)
{
    bootToCoreBiosDone();
    waitOperations(read(postLine, 1), 2);
    // A platform reset after core BIOS was done clears the register; the
    // next register poll finds core BIOS not done.
    espi("1");
    ASSERT_TRUE(waitChange("CoreBiosDone", false));
    size_t lost = mark();

    // The register polls go on while the host is on; at most the read
    // already pending follows, and it schedules nothing.
    size_t polled = lost;
    for (int i = 0; i < 3; ++i)
    {
        polled = velkorn.platform.waitEvent([](std::string_view e)
                                            { return e == "read sio_status"; },
                                            10s, polled) +
                 1;
    }
    auto after = operationsOn(postLine, lost);
    EXPECT_LE(std::count(after.begin(), after.end(), read(postLine, 1)), 1);
    EXPECT_FALSE(get("PostComplete"));
    EXPECT_THAT(changesOf("PostComplete"), IsEmpty());
}

TEST_F(VirtualWireTest, CompletePostGoesFalseWithCoreBiosWithoutARead)
{
    gpio("set", postLine, "0");
    bootToCoreBiosDone();
    ASSERT_TRUE(waitChange("PostComplete", true));
    size_t complete = waitOperations("release VW_FM_BIOS_POST_CMPLT_N");

    espi("1");
    ASSERT_TRUE(waitChange("PostComplete", false));
    EXPECT_THAT(changesOf("PostComplete"), ElementsAre(true, false));
    EXPECT_THAT(operationsOn(postLine, complete), IsEmpty());
}

struct UnusableWireCase
{
    std::string name;
    std::string command; // the gpio command that makes the wire unusable
    std::string record;
    std::vector<std::string> operations; // on the wire
};

class UnusablePostWireTest
    : public VirtualWireTest,
      public testing::WithParamInterface<UnusableWireCase>
{
};

TEST_P(UnusablePostWireTest, IsLoggedOnceAndNotPolled)
{
    gpio(GetParam().command, postLine);
    bootToCoreBiosDone();
    auto record = velkorn.waitRecord(GetParam().record);
    EXPECT_EQ(record.fields["PRIORITY"], "3");
    EXPECT_THAT(ownFieldNames(record),
                UnorderedElementsAre("MESSAGE", "PRIORITY", "TRANSACTION_ID",
                                     "CODE_FILE", "CODE_LINE", "CODE_FUNC"));

    waitOperations(read(dimmLine, 0), 3, mark());
    EXPECT_THAT(velkorn.records(GetParam().record), SizeIs(1));
    EXPECT_EQ(operationsOn(postLine), GetParam().operations);
    EXPECT_FALSE(get("PostComplete"));
    EXPECT_THAT(changesOf("PostComplete"), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Faults, UnusablePostWireTest,
    testing::Values(
        UnusableWireCase{"Absent",
                         "absent",
                         "Failed to detect VW_FM_BIOS_POST_CMPLT_N vgpio line",
                         {}},
        UnusableWireCase{"HeldByAnother",
                         "hold",
                         "Failed to request VW_FM_BIOS_POST_CMPLT_N vgpio pin",
                         {"refused VW_FM_BIOS_POST_CMPLT_N tressidor EBUSY"}}),
    [](const auto& info) { return info.param.name; });

// ---- DIMM I3C switch -----------------------------------------------------

TEST_F(VirtualWireTest, SwitchToTheBmcDrivesCpu0ThenCpu1)
{
    gpio("set", dimmLine, "1");
    publishWithHostOff();
    host("Running");
    waitOperations("release SEL_CPU1_I3C_DDR_SW");
    ASSERT_TRUE(waitChange("dimmI3cSwitch", true));
    EXPECT_TRUE(get("dimmI3cSwitch"));

    EXPECT_THAT(operationsOn(selCpu0),
                ElementsAre("request SEL_CPU0_I3C_DDR_SW velkorn output 1",
                            "release SEL_CPU0_I3C_DDR_SW"));
    EXPECT_THAT(operationsOn(selCpu1),
                ElementsAre("request SEL_CPU1_I3C_DDR_SW velkorn output 1",
                            "release SEL_CPU1_I3C_DDR_SW"));
    size_t cpu0Released = waitOperations("release SEL_CPU0_I3C_DDR_SW");
    size_t cpu1Requested =
        waitOperations("request SEL_CPU1_I3C_DDR_SW velkorn output 1");
    EXPECT_LT(cpu0Released, cpu1Requested);
    // The lines keep the level once the requests are given up.
    EXPECT_EQ(level(selCpu0), "1\n");
    EXPECT_EQ(level(selCpu1), "1\n");

    velkorn.waitRecords("Switch CPU{CPU_ID} dimm I3C to BMC", 2);
    EXPECT_THAT(
        switchRecords(),
        ElementsAre(
            "6 {GPIO_NAME} set to {GPIO_VALUE} GPIO_NAME=SEL_CPU0_I3C_DDR_SW "
            "GPIO_VALUE=1",
            "6 Switch CPU{CPU_ID} dimm I3C to BMC CPU_ID=0",
            "6 {GPIO_NAME} set to {GPIO_VALUE} GPIO_NAME=SEL_CPU1_I3C_DDR_SW "
            "GPIO_VALUE=1",
            "6 Switch CPU{CPU_ID} dimm I3C to BMC CPU_ID=1"));
}

TEST_F(VirtualWireTest, SelectLinesMoveOnlyWhenTheSideChanges)
{
    host("Running");
    // Wire 0, buses with the BIOS: nothing to drive.
    size_t next = waitOperations(read(dimmLine, 0), 2);
    EXPECT_THAT(operationsOn(selCpu0), IsEmpty());
    EXPECT_THAT(operationsOn(selCpu1), IsEmpty());
    // Published by the first register poll, which the second wire read
    // may come before.
    waitPublished();
    EXPECT_FALSE(get("dimmI3cSwitch"));

    // Wire 1: to the BMC.
    gpio("set", dimmLine, "1");
    next = waitOperations("release SEL_CPU1_I3C_DDR_SW", 1, next);
    // Wire still 1 for three more reads: no output, no signal.
    next = waitOperations(read(dimmLine, 1), 3, next);
    EXPECT_THAT(operationsOn(selCpu0), SizeIs(2));
    EXPECT_THAT(operationsOn(selCpu1), SizeIs(2));
    EXPECT_THAT(changesOf("dimmI3cSwitch"), ElementsAre(true));
    velkorn.waitRecords(dimmSetRecord, 4);

    // Wire 0 again: back to the BIOS, CPU 0 first.
    gpio("set", dimmLine, "0");
    size_t back = next;
    waitOperations("release SEL_CPU1_I3C_DDR_SW", 1, next);
    ASSERT_TRUE(waitChange("dimmI3cSwitch", false));
    EXPECT_THAT(operationsOn(selCpu0, back),
                ElementsAre("request SEL_CPU0_I3C_DDR_SW velkorn output 0",
                            "release SEL_CPU0_I3C_DDR_SW"));
    EXPECT_THAT(operationsOn(selCpu1, back),
                ElementsAre("request SEL_CPU1_I3C_DDR_SW velkorn output 0",
                            "release SEL_CPU1_I3C_DDR_SW"));
    EXPECT_EQ(level(selCpu0), "0\n");
    EXPECT_EQ(level(selCpu1), "0\n");
    velkorn.waitRecords("Switch CPU{CPU_ID} dimm I3C to BIOS", 2);
    auto records = switchRecords();
    ASSERT_EQ(records.size(), 8U);
    EXPECT_THAT(std::vector<std::string>(records.begin() + 4, records.end()),
                ElementsAre("6 {GPIO_NAME} set to {GPIO_VALUE} "
                            "GPIO_NAME=SEL_CPU0_I3C_DDR_SW GPIO_VALUE=0",
                            "6 Switch CPU{CPU_ID} dimm I3C to BIOS CPU_ID=0",
                            "6 {GPIO_NAME} set to {GPIO_VALUE} "
                            "GPIO_NAME=SEL_CPU1_I3C_DDR_SW GPIO_VALUE=0",
                            "6 Switch CPU{CPU_ID} dimm I3C to BIOS CPU_ID=1"));
    EXPECT_THAT(changesOf("dimmI3cSwitch"), ElementsAre(true, false));
}

TEST_F(VirtualWireTest, MissingCpu1LineStillSwitchesCpu0AndIsNotRetried)
{
    gpio("absent", selCpu1);
    gpio("set", dimmLine, "1");
    publishWithHostOff();
    host("Running");
    velkorn.waitRecord("Setting I3CSwitch GPIO failed");
    EXPECT_THAT(switchRecords(),
                ElementsAre("6 {GPIO_NAME} set to {GPIO_VALUE} "
                            "GPIO_NAME=SEL_CPU0_I3C_DDR_SW GPIO_VALUE=1",
                            "6 Switch CPU{CPU_ID} dimm I3C to BMC CPU_ID=0",
                            "3 Failed to find the {GPIO_NAME} line "
                            "GPIO_NAME=SEL_CPU1_I3C_DDR_SW",
                            "3 Setting I3CSwitch GPIO failed"));
    EXPECT_EQ(level(selCpu0), "1\n");
    ASSERT_TRUE(waitChange("dimmI3cSwitch", true));

    // Later reads of 1 find the side already switched.
    size_t switched = mark();
    waitOperations(read(dimmLine, 1), 3, switched);
    EXPECT_THAT(switchRecords(), SizeIs(4));
    EXPECT_THAT(operationsOn(selCpu0, switched), IsEmpty());
}

TEST_F(VirtualWireTest, PowerOffWhileSetGivesFalseThenTrueOnceAndStops)
{
    gpio("set", dimmLine, "1");
    publishWithHostOff();
    host("Running");
    waitOperations(read(dimmLine, 1), 2);
    ASSERT_TRUE(waitChange("dimmI3cSwitch", true));
    size_t on = mark();

    host("Off");
    velkorn.platform.waitEvent([](std::string_view e)
                               { return e == "stdout readDimmI3cSwitch stop"; },
                               10s, on);
    // The read that was pending still happens and publishes the wire.
    ASSERT_TRUE(velkorn.bus.waitUntil(
        [this] { return changesOf("dimmI3cSwitch").size() == 3; }, 10s));
    EXPECT_THAT(changesOf("dimmI3cSwitch"), ElementsAre(true, false, true));
    EXPECT_FALSE(operationWithin([](std::string_view op)
                                 { return op.starts_with("request "); },
                                 2500ms, mark()));
    EXPECT_THAT(operationsOn(selCpu0, on), IsEmpty());
    EXPECT_EQ(level(selCpu0), "1\n");
}

// Where the wire was found is remembered between polls; a name that is no
// longer there is searched for again: not found, it is reported as a line
// no chip has, and found elsewhere, it is read there.
TEST_F(VirtualWireTest, AWireRenamedAwayIsReportedAndFoundAgainWhereItMoved)
{
    publishWithHostOff();
    host("Running");
    size_t polled = waitOperations(read(dimmLine, 0));

    velkorn.platform.ctl({"gpio", "rename", dimmLine, "VW_DIMM_GONE"});
    velkorn.waitRecord("Failed to detect VW_DIMM_I3C_SWITCH vgpio line");

    const std::string movedTo = "VW_OOB_RST_WARN";
    velkorn.platform.ctl({"gpio", "rename", movedTo, dimmLine});
    gpio("set", movedTo, "1");
    // The poll ended with the failure; the host's next change starts it.
    host("Off");
    host("Running");
    ASSERT_TRUE(waitChange("dimmI3cSwitch", true));
    EXPECT_THAT(operationsOn(movedTo, polled),
                testing::Contains("request " + movedTo + " tressidor input"));
}

TEST_F(VirtualWireTest, QuickHostSignalsLeaveOnePollChain)
{
    host("Running");
    host("Running");
    velkorn.waitRecords(dimmNotSetRecord, 6);
    EXPECT_EQ(stdoutLines("readDimmI3cSwitch start"), 2U);
    // Two immediate reads, then one read a second: the second signal's
    // re-arming replaced the first chain's wait. Two chains would read
    // twice a second, so at least one of the last three gaps would be short.
    auto gaps = gapsBetween(dimmNotSetRecord);
    ASSERT_GE(gaps.size(), 5U);
    EXPECT_THAT(
        std::vector<std::chrono::microseconds>(gaps.end() - 3, gaps.end()),
        Each(Ge(900ms)));
    EXPECT_THAT(velkorn.records("vwDimmPollTimer failed"), IsEmpty());
}

class UnusableDimmWireTest
    : public VirtualWireTest,
      public testing::WithParamInterface<UnusableWireCase>
{
};

TEST_P(UnusableDimmWireTest, IsLoggedPerSignalAndNotPolled)
{
    gpio(GetParam().command, dimmLine);
    host("Running");
    velkorn.waitRecord(GetParam().record);
    host("Running");
    velkorn.waitRecords(GetParam().record, 2);

    // Core BIOS is not done, so the register poll ticks every second.
    size_t polled = mark();
    for (int i = 0; i < 3; ++i)
    {
        polled = velkorn.platform.waitEvent([](std::string_view e)
                                            { return e == "read sio_status"; },
                                            10s, polled) +
                 1;
    }
    EXPECT_THAT(velkorn.records(GetParam().record), SizeIs(2));
    std::vector<std::string> twice(GetParam().operations);
    twice.insert(twice.end(), GetParam().operations.begin(),
                 GetParam().operations.end());
    EXPECT_EQ(operationsOn(dimmLine), twice);
    EXPECT_THAT(changesOf("dimmI3cSwitch"), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Faults, UnusableDimmWireTest,
    testing::Values(
        UnusableWireCase{"Absent",
                         "absent",
                         "Failed to detect VW_DIMM_I3C_SWITCH vgpio line",
                         {}},
        UnusableWireCase{"HeldByAnother",
                         "hold",
                         "Failed to request VW_DIMM_I3C_SWITCH vgpio pin",
                         {"refused VW_DIMM_I3C_SWITCH tressidor EBUSY"}}),
    [](const auto& info) { return info.param.name; });

// ---- the select side across a restart --------------------------------------

// The operations of driving both select lines to `level`, CPU 0 first.
std::vector<std::string> switchOperations(const char* line, int level)
{
    return {"request " + std::string(line) + " velkorn output " +
                std::to_string(level),
            "release " + std::string(line)};
}

// A new run learns that the host is on from its start-up query, and reads
// the wire at once: the buses stay where the wire wants them, and a
// power-off after the wire dropped hands them back, as for a run that
// never restarted.
TEST_F(VirtualWireTest, KilledWithTheBusesAtTheBmcReadsTheWireAtOnceAgain)
{
    if (sim::Platform::wrapsService({}))
    {
        GTEST_SKIP() << "kills the service, and so its wrapper";
    }
    gpio("set", dimmLine, "1");
    host("Running");
    waitOperations("release SEL_CPU1_I3C_DDR_SW", 1, started);
    ASSERT_EQ(::kill(velkorn.platform.servicePid(), SIGKILL), 0);
    velkorn.platform.waitEvent(
        [](std::string_view e) { return e == "killed 9"; }, 10s);

    size_t restarted = mark();
    startServiceAgain();
    // Looked at as they are, not driven: both still read 1.
    EXPECT_THAT(operationsOn(selCpu0, restarted),
                ElementsAre("request SEL_CPU0_I3C_DDR_SW velkorn as-is",
                            read(selCpu0, 1), "release SEL_CPU0_I3C_DDR_SW"));
    // The answer may come, and the wire be read, before the end of
    // construction is seen here: everything counts from the restart on.
    velkorn.platform.waitEvent(
        [](std::string_view e)
        { return e == "stdout readDimmI3cSwitch start"; },
        10s, restarted);
    size_t polling = waitOperations(read(dimmLine, 1), 2, restarted);
    waitPublished();
    EXPECT_TRUE(get("dimmI3cSwitch"));
    EXPECT_THAT(operationsOn(selCpu0, restarted), SizeIs(3));
    EXPECT_THAT(operationsOn(selCpu1, restarted), SizeIs(3));

    // The wire drops, then the host powers off: at the latest the read
    // pending at power-off hands the buses back.
    gpio("set", dimmLine, "0");
    host("Off");
    waitOperations("release SEL_CPU1_I3C_DDR_SW", 1, polling);
    EXPECT_THAT(operationsOn(selCpu0, polling), switchOperations(selCpu0, 0));
    EXPECT_THAT(operationsOn(selCpu1, polling), switchOperations(selCpu1, 0));
    EXPECT_EQ(level(selCpu0), "0\n");
    EXPECT_EQ(level(selCpu1), "0\n");
    velkorn.waitRecords("Switch CPU{CPU_ID} dimm I3C to BIOS", 2);
}

struct RunningStartCase
{
    std::string name;
    int wire;
    int linesLeftAt; // both select lines, driven before the start
    bool toTheBmc;   // where the first read must put the buses
};

class StartWhileTheHostRunsTest
    : public VirtualWireTest,
      public testing::WithParamInterface<RunningStartCase>
{
  protected:
    StartWhileTheHostRunsTest() : VirtualWireTest({.startService = false}) {}
};

// No host-state change follows the start: only the start-up query's
// answer can start the wire's poll.
TEST_P(StartWhileTheHostRunsTest, ReadsTheWireAtOnceAndFollowsIt)
{
    const int side = GetParam().toTheBmc ? 1 : 0;
    const int left = GetParam().linesLeftAt;
    gpio("set", dimmLine, std::to_string(GetParam().wire));
    gpio("set", selCpu0, std::to_string(left));
    gpio("set", selCpu1, std::to_string(left));
    host("Running");
    // The answer may come, and the lines be driven, before the end of
    // construction is seen here: everything counts from before the start.
    size_t before = mark();
    startServiceAgain();

    velkorn.platform.waitEvent(
        [](std::string_view e)
        { return e == "stdout readDimmI3cSwitch start"; },
        10s, before);
    waitOperations("request SEL_CPU1_I3C_DDR_SW velkorn output " +
                       std::to_string(side),
                   1, before);
    waitOperations("release SEL_CPU1_I3C_DDR_SW", 2, before);
    // Looked at as they were left, then driven to the wire's side.
    for (const char* line : {selCpu0, selCpu1})
    {
        std::vector<std::string> expected = {
            "request " + std::string(line) + " velkorn as-is", read(line, left),
            "release " + std::string(line)};
        auto driven = switchOperations(line, side);
        expected.insert(expected.end(), driven.begin(), driven.end());
        EXPECT_EQ(operationsOn(line, before), expected) << line;
    }
    EXPECT_EQ(level(selCpu0), std::to_string(side) + "\n");
    EXPECT_EQ(level(selCpu1), std::to_string(side) + "\n");
    // The first poll publishes the object, with the wire as read.
    waitPublished();
    EXPECT_EQ(added().front().at("dimmI3cSwitch"), GetParam().toTheBmc);
    EXPECT_EQ(get("dimmI3cSwitch"), GetParam().toTheBmc);
    waitOperations(read(dimmLine, GetParam().wire), 2, before);
}

// A change that reaches the service before its start-up query's answer has
// started the wire's poll; the answer then only restarts the core-BIOS
// poll, as before: one start, one poll chain.
TEST_F(VirtualWireTest, AnswerAfterASignalLeavesTheSwitchToTheSignal)
{
    velkorn.platform.ctl({"espi", "close"});
    ASSERT_EQ(velkorn.platform.waitExit(10s), 0);
    velkorn.platform.ctl({"host", "hold-gets", "on"});
    size_t before = mark();
    startServiceAgain();
    velkorn.platform.waitEvent(
        [](std::string_view e) { return e == "host-get-held"; }, 10s, before);
    host("Running");
    velkorn.platform.waitEvent(
        [](std::string_view e)
        { return e == "stdout readDimmI3cSwitch start"; },
        10s, started);

    velkorn.platform.ctl({"host", "hold-gets", "off"});
    size_t answered = velkorn.platform.waitEvent(
        [](std::string_view e) { return e.starts_with("host-get "); }, 10s,
        started);
    // The second register poll after the answer comes from the poll the
    // answer restarted: the answer has been handled by then.
    size_t polled = answered;
    for (int i = 0; i < 2; ++i)
    {
        polled = velkorn.platform.waitEvent([](std::string_view e)
                                            { return e == "read sio_status"; },
                                            10s, polled) +
                 1;
    }
    size_t starts = 0;
    auto events = velkorn.platform.events();
    for (size_t i = started; i < events.size(); ++i)
    {
        starts += events[i] == "stdout readDimmI3cSwitch start" ? 1 : 0;
    }
    EXPECT_EQ(starts, 1U);
}

INSTANTIATE_TEST_SUITE_P(
    Wire, StartWhileTheHostRunsTest,
    testing::Values(RunningStartCase{"HighWithTheLinesLow", 1, 0, true},
                    RunningStartCase{"LowWithTheLinesLeftHigh", 0, 1, false}),
    [](const auto& info) { return info.param.name; });

struct SelectLine
{
    bool output; // false: an input, as before the BMC's set-up drove it
    int level;
    bool absent = false;
};

struct StartSideCase
{
    std::string name;
    SelectLine cpu0;
    SelectLine cpu1;
    bool withTheBmc; // the side the service must start on
};

class StartSideTest : public VirtualWireTest,
                      public testing::WithParamInterface<StartSideCase>
{
  protected:
    StartSideTest() : VirtualWireTest({.startService = false}) {}

    void leave(const char* name, const SelectLine& line)
    {
        if (!line.output)
        {
            gpio("input", name);
        }
        gpio("set", name, std::to_string(line.level));
        if (line.absent)
        {
            gpio("absent", name);
        }
    }
};

// The side shows in what the first read of a low wire does: buses believed
// with the BMC go back to the BIOS, buses believed with the BIOS stay.
TEST_P(StartSideTest, OnlyBothLinesDrivenHighMeanTheBmc)
{
    leave(selCpu0, GetParam().cpu0);
    leave(selCpu1, GetParam().cpu1);
    size_t before = mark();
    startServiceAgain();
    // Nothing driven at start, nothing recorded.
    for (const char* line : {selCpu0, selCpu1})
    {
        EXPECT_THAT(operationsOn(line, before), Each(Not(HasSubstr("output"))));
    }
    EXPECT_THAT(switchRecords(), IsEmpty());

    host("Running");
    waitOperations(read(dimmLine, 0), 2, started);
    if (GetParam().withTheBmc)
    {
        EXPECT_THAT(operationsOn(selCpu0), switchOperations(selCpu0, 0));
        EXPECT_THAT(operationsOn(selCpu1), switchOperations(selCpu1, 0));
    }
    else
    {
        EXPECT_THAT(operationsOn(selCpu0), IsEmpty());
        EXPECT_THAT(operationsOn(selCpu1), IsEmpty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Lines, StartSideTest,
    testing::Values(
        StartSideCase{"BothDrivenHigh", {true, 1}, {true, 1}, true},
        StartSideCase{"BothDrivenLow", {true, 0}, {true, 0}, false},
        StartSideCase{"OnlyCpu0DrivenHigh", {true, 1}, {true, 0}, false},
        StartSideCase{"InputsPulledHigh", {false, 1}, {false, 1}, false},
        StartSideCase{"Cpu1AnInputPulledHigh", {true, 1}, {false, 1}, false},
        StartSideCase{"Cpu0Absent", {true, 1, true}, {true, 1}, false}),
    [](const auto& info) { return info.param.name; });

// ---- start-up and host signals ---------------------------------------------

TEST_F(VirtualWireTest, EveryStartStopsAndEverySignalStartsOrStops)
{
    // The fixture saw the first start's "stop"; a second start prints it too.
    velkorn.platform.ctl({"espi", "close"});
    ASSERT_EQ(velkorn.platform.waitExit(10s), 0);
    size_t stopped = mark();
    velkorn.platform.startService();
    size_t restarted = velkorn.platform.waitEvent(
        [](std::string_view e) { return e == "stdout readDimmI3cSwitch stop"; },
        10s, stopped);
    EXPECT_EQ(stdoutLines("readDimmI3cSwitch stop"), 2U);

    for (const char* state : {"Running", "Running", "Off", "Running"})
    {
        host(state);
    }
    velkorn.platform.waitEvent(
        [this](std::string_view)
        { return stdoutLines("readDimmI3cSwitch start") == 3; },
        10s);
    std::vector<std::string> traces;
    auto events = velkorn.platform.events();
    for (size_t i = restarted + 1; i < events.size(); ++i)
    {
        if (events[i].starts_with("stdout "))
        {
            traces.push_back(events[i]);
        }
    }
    EXPECT_THAT(traces, ElementsAre("stdout readDimmI3cSwitch start",
                                    "stdout readDimmI3cSwitch start",
                                    "stdout readDimmI3cSwitch stop",
                                    "stdout readDimmI3cSwitch start"));
}

} // namespace
} // namespace test
