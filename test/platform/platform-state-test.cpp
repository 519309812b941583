#include "platform-state-fixture.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace test
{
namespace
{

using testing::ElementsAre;
using testing::Pair;

// ---- publication
// -------------------------------------------------------------

// The device reports the undriven wire ('U', no reset) at open, so the
// object comes with the first poll result.
TEST_F(PlatformStateTest, PublishedOnceAtTheFirstPollWithTheSampleAtOpen)
{
    velkorn.waitRecord(hostOffRecord);
    waitPublished();
    EXPECT_THAT(added(), ElementsAre(std::map<std::string, bool>{
                             {"ESpiPlatformReset", false},
                             {"CoreBiosDone", false},
                             {"PostComplete", false},
                             {"dimmI3cSwitch", false}}));
    EXPECT_EQ(velkorn.records("!ESpiPlatformReset").size(), 1U);
    EXPECT_FALSE(get("ESpiPlatformReset"));
    EXPECT_TRUE(changes().empty());
}

// The device opened quietly: no report before the host drives the wire.
class QuietEspiTest : public PlatformStateTest
{
  protected:
    QuietEspiTest() : PlatformStateTest({.espiQuietOpen = true}) {}
};

TEST_F(QuietEspiTest, AbsentUntilTheFirstResetReportThenAnnouncedOnce)
{
    // The host state service says off: the first poll clears the register
    // and gives the first core-BIOS result, but no eSPI report is known.
    velkorn.waitRecord(hostOffRecord);
    auto objects =
        velkorn.bus.managedObjects(velkorn::service, velkorn::rootPath);
    EXPECT_EQ(objects.count(statePath), 0U);
    EXPECT_TRUE(added().empty());

    espi("1");
    waitPublished();
    EXPECT_THAT(added(), ElementsAre(std::map<std::string, bool>{
                             {"ESpiPlatformReset", true},
                             {"CoreBiosDone", false},
                             {"PostComplete", false},
                             {"dimmI3cSwitch", false}}));
    EXPECT_TRUE(get("ESpiPlatformReset"));
    EXPECT_TRUE(changes().empty());
}

// The host state service refuses the start-up Get, so that the first poll
// waits for the test's host state signal instead of a one-second timer.
class FirstPollOnSignalTest : public PlatformStateTest
{
  protected:
    // With startService false the base constructor skips its wait, so this constructor starts the
    // service and waits for it itself.
    FirstPollOnSignalTest() : PlatformStateTest({.startService = false})
    {
        // Must come before startService(): the service sends its Get while starting up.
        velkorn.platform.ctl({"host", "get-fails", "on"});
        velkorn.platform.startService();
        // Until this line is printed the subscription may not be in place, and a host signal from
        // the test could be lost.
        velkorn.platform.waitEvent(
            [](std::string_view e)
            { return e == "stdout readDimmI3cSwitch stop"; },
            10s);
    }
};

// The sample at open ('U') and a reset after it, both before the first
// poll: the object comes with the poll, with the latest report.
TEST_F(FirstPollOnSignalTest, ReportBeforeTheFirstPollIsPublishedWithThePoll)
{
    espi("1");
    velkorn.waitRecord("ESpiPlatformReset");
    EXPECT_EQ(velkorn.records("!ESpiPlatformReset").size(), 1U);
    auto objects =
        velkorn.bus.managedObjects(velkorn::service, velkorn::rootPath);
    EXPECT_EQ(objects.count(statePath), 0U);

    host("Off");
    velkorn.waitRecord(hostOffRecord);
    waitPublished();
    ASSERT_EQ(added().size(), 1U);
    EXPECT_TRUE(added()[0].at("ESpiPlatformReset"));
}

class ReadOnlyPropertyTest : public PlatformStateTest,
                             public testing::WithParamInterface<std::string>
{
};

TEST_P(ReadOnlyPropertyTest, SetIsRefusedAndChangesNothing)
{
    waitPublished();
    bool before = get(GetParam());
    try
    {
        velkorn.bus.setProperty(velkorn::service, statePath, stateInterface,
                                GetParam(), !before);
        FAIL() << "Set of " << GetParam() << " succeeded";
    }
    catch (const sim::BusError& e)
    {
        EXPECT_EQ(e.name, "org.freedesktop.DBus.Error.PropertyReadOnly");
    }
    EXPECT_EQ(get(GetParam()), before);
}

INSTANTIATE_TEST_SUITE_P(Properties, ReadOnlyPropertyTest,
                         testing::Values("ESpiPlatformReset", "CoreBiosDone",
                                         "PostComplete", "dimmI3cSwitch"));

// ---- eSPI platform reset
// -----------------------------------------------------

struct ReportCase
{
    std::string name;
    // An escape stays text here: "\\x01" hands the tool the four characters \x01, not the byte
    // itself.
    std::string byte; // as given to the control tool
    // Also picks the starting report: the test first sends the byte for the opposite value.
    bool reset;
    std::string record;
};

class ESpiReportTest : public PlatformStateTest,
                       public testing::WithParamInterface<ReportCase>
{
};

TEST_P(ESpiReportTest, OnlyTheCharacterOneIsAReset)
{
    // Published with the sample at open, 'U': no reset, one record. The
    // report starts from the opposite value, so that it is a change.
    waitPublished();
    size_t records = 1;
    if (!GetParam().reset)
    {
        espi("1");
        ASSERT_TRUE(waitChange("ESpiPlatformReset", true));
        records = 2;
    }
    espi(GetParam().byte);
    ASSERT_TRUE(waitChange("ESpiPlatformReset", GetParam().reset));
    velkorn.waitRecords(GetParam().record, records);
    EXPECT_EQ(get("ESpiPlatformReset"), GetParam().reset);
}

// "1" is the character with code 0x31; the raw byte 0x01 must count as no reset, just like "0" or
// a letter.
INSTANTIATE_TEST_SUITE_P(
    Bytes, ESpiReportTest,
    testing::Values(ReportCase{"One", "1", true, "ESpiPlatformReset"},
                    ReportCase{"Zero", "0", false, "!ESpiPlatformReset"},
                    ReportCase{"ByteOne", "\\x01", false, "!ESpiPlatformReset"},
                    ReportCase{"Letter", "x", false, "!ESpiPlatformReset"}),
    [](const testing::TestParamInfo<ReportCase>& info)
    { return info.param.name; });

TEST_F(PlatformStateTest, RepeatedReportsLogEachButSignalOnce)
{
    waitPublished();
    espi("111");
    velkorn.waitRecords("ESpiPlatformReset", 3);
    // A last report that changes nothing on the bus marks the end.
    espi("0");
    ASSERT_TRUE(waitChange("ESpiPlatformReset", false));
    EXPECT_THAT(changes(), ElementsAre(Pair("ESpiPlatformReset", true),
                                       Pair("ESpiPlatformReset", false)));
}

TEST_F(PlatformStateTest, ResetAfterCoreBiosDoneClearsTheRegisterAndPollsAgain)
{
    host("Running");
    sioStatus("1");
    velkorn.waitRecord("Received CoreBiosDone = true");
    waitPublished();
    EXPECT_TRUE(get("CoreBiosDone"));
    size_t mark = velkorn.platform.events().size();

    espi("1");
    velkorn.platform.waitEvent([](std::string_view e)
                               { return e == "write sio_status 1"; },
                               10s, mark);
    velkorn.waitRecord("SIO status register cleared");
    // The cleared register is found not done at the next poll.
    ASSERT_TRUE(waitChange("CoreBiosDone", false));
    EXPECT_THAT(
        recordSequence({"ESpiPlatformReset", "SIO status register cleared"}),
        ElementsAre("ESpiPlatformReset", "SIO status register cleared"));
}

TEST_F(PlatformStateTest, ResetBeforeCoreBiosDoneDoesNotClear)
{
    espi("1");
    velkorn.waitRecord("ESpiPlatformReset");
    // The host is off from the start, so this poll makes its own clear; the count below must not
    // be taken before it.
    velkorn.waitRecord(hostOffRecord);
    // The one clear of the host-off poll, and none for the reset.
    EXPECT_EQ(velkorn.records("SIO status register cleared").size(), 1U);
}

TEST_F(PlatformStateTest, EndOfFileEndsTheServiceCleanly)
{
    velkorn.waitRecord("!ESpiPlatformReset");
    velkorn.platform.ctl({"espi", "close"});
    auto record = velkorn.waitRecord("Failed to read eSPI");
    EXPECT_EQ(record.fields["PRIORITY"], "3");
    EXPECT_EQ(record.fields.count("ERROR"), 1U);
    EXPECT_EQ(velkorn.platform.waitExit(10s), 0);
}

class MissingESpiTest : public PlatformStateTest
{
  protected:
    // The base constructor looks for this name in `without` and then skips its wait for the last
    // construction step.
    MissingESpiTest() : PlatformStateTest({.without = {"espi-pltrstn"}}) {}
};

TEST_F(MissingESpiTest, IsLoggedAndTheOtherManagersRun)
{
    auto record = velkorn.waitRecord("Couldn't open eSPI dev");
    EXPECT_EQ(record.fields["PRIORITY"], "3");
    // A register write that does not depend on the eSPI device shows that the rest of the service
    // is working.
    velkorn.platform.waitEvent(
        [](std::string_view e) { return e == "write sio29_status 10"; }, 10s);
    auto objects =
        velkorn.bus.managedObjects(velkorn::service, velkorn::rootPath);
    EXPECT_EQ(objects.count(statePath), 0U);
    // The handshake object proves that the service answers on the bus, so the missing platform
    // state is not just a service that has gone away.
    EXPECT_EQ(objects.count(velkorn::handshakePath), 1U);
}

// ---- host power
// ----------------------------------------------------------------

TEST_F(PlatformStateTest, TransitionEndingInRunningCountsAsOn)
{
    host("TransitioningToRunning");
    sioStatus("1");
    velkorn.waitRecord("Received CoreBiosDone = true");
    EXPECT_EQ(stdoutLines("readDimmI3cSwitch start"), 1U);
}

TEST_F(PlatformStateTest, SignalWithoutHostStateChangesNothing)
{
    velkorn.waitRecord(hostOffRecord);
    // Construction has already printed this line at least once, so the test compares with a
    // baseline instead of a fixed number.
    size_t stops = stdoutLines("readDimmI3cSwitch stop");
    velkorn.platform.ctl({"host", "signal-other"});
    host("Off"); // a real one afterwards shows the other was handled first
    velkorn.platform.waitEvent([](std::string_view e)
                               { return e == "stdout readDimmI3cSwitch stop"; },
                               10s, velkorn.platform.events().size() - 1);
    // Only the Off signal adds a line; had the other signal been evaluated as well, the count
    // would be stops + 2.
    EXPECT_EQ(stdoutLines("readDimmI3cSwitch stop"), stops + 1);
}

TEST_F(PlatformStateTest, RepeatedHostStateStillReevaluates)
{
    host("Running");
    host("Running");
    ASSERT_NO_THROW(velkorn.platform.waitEvent(
        [this](std::string_view)
        { return stdoutLines("readDimmI3cSwitch start") == 2; },
        10s));
}

TEST_F(PlatformStateTest, SignalWithAValueOfAnotherTypeIsDecoded)
{
    velkorn.platform.ctl({"host", "signal-mixed", "Running"});
    sioStatus("1");
    velkorn.waitRecord("Received CoreBiosDone = true");
}

TEST_F(PlatformStateTest, SpoofedSignalIsIgnored)
{
    velkorn.waitRecord(hostOffRecord);
    // Set now, the bit would be read by a poll the spoof started.
    sioStatus("1");
    velkorn.platform.ctl({"host", "spoof", "Running"});
    host("Off");
    size_t mark = velkorn.platform.events().size();
    velkorn.platform.waitEvent([](std::string_view e)
                               { return e == "stdout readDimmI3cSwitch stop"; },
                               10s, mark - 1);
    EXPECT_EQ(stdoutLines("readDimmI3cSwitch start"), 0U);
    EXPECT_TRUE(velkorn.records("Received CoreBiosDone = true").empty());
}

class AbsentHostTest : public PlatformStateTest
{
  protected:
    // Nobody owns the host state name when the service starts, so its start-up Get finds no one to
    // answer.
    AbsentHostTest() : PlatformStateTest({.without = {"host-state"}}) {}
};

TEST_F(AbsentHostTest, NoRecordAndTheFirstSignalStartsPolling)
{
    sioStatus("1");
    velkorn.platform.ctl({"host", "present"});
    host("Running");
    velkorn.waitRecord("Received CoreBiosDone = true");
    for (const auto& record : velkorn.platform.journal())
    {
        EXPECT_NE(record.fields.at("PRIORITY"), "3")
            << record.fields.at("MESSAGE");
    }
}

TEST_F(PlatformStateTest, FailingGetIsIgnoredUntilASignal)
{
    // A fresh platform whose host state service refuses the Get.
    ServicePlatform refusing({.startService = false});
    // Refusal and register value are both in place before the start, so the service meets them
    // from its first step.
    refusing.platform.ctl({"host", "get-fails", "on"});
    refusing.platform.ctl({"reg", "sio_status", "set", "1"});
    refusing.platform.startService();
    refusing.platform.waitEvent(
        [](std::string_view e) { return e == "stdout readDimmI3cSwitch stop"; },
        10s);
    refusing.platform.ctl({"host", "state", "Running"});
    refusing.waitRecord("Received CoreBiosDone = true");
    // Had the failed Get been taken as host off, a poll would have written this record and cleared
    // the bit before the signal.
    EXPECT_TRUE(refusing.records(hostOffRecord).empty());
}

// The start-up Get answered in each shape: only a variant of a string is an
// answer. Anything else is ignored like a failed Get: no poll runs before
// the first signal, so the register is neither read nor cleared.
struct ReplyShapeCase
{
    std::string name;
    std::string shape; // as given to 'host reply-type'
    // Whether this shape counts as an answer, and so whether polling starts without any signal.
    bool answers;
};

class HostStateReplyTest : public PlatformStateTest,
                           public testing::WithParamInterface<ReplyShapeCase>
{
  protected:
    HostStateReplyTest() : PlatformStateTest({.startService = false})
    {
        // Host state and register are set before the start, so an accepted Get alone is enough to
        // reach core BIOS done.
        host("Running");
        sioStatus("1");
        velkorn.platform.ctl({"host", "reply-type", GetParam().shape});
        velkorn.platform.startService();
        velkorn.platform.waitEvent(
            [](std::string_view e)
            { return e == "stdout readDimmI3cSwitch stop"; },
            10s);
    }

    // Whether a record of the core-BIOS poll comes within three poll
    // intervals.
    bool pollRecordComes()
    {
        // waitJournal reports a timeout by throwing, which is turned into false here; a case that
        // expects no poll therefore takes the full three seconds.
        try
        {
            velkorn.platform.waitJournal(
                [](const sim::JournalRecord& r)
                {
                    auto message = r.field("MESSAGE");
                    // Any outcome of a poll counts, not just the expected one, so a reply misread
                    // as host off is noticed as well.
                    return message == hostOffRecord ||
                           message == "SIO status register cleared" ||
                           message == "Received CoreBiosDone = true";
                },
                3s);
            return true;
        }
        catch (const std::runtime_error&)
        {
            return false;
        }
    }
};

TEST_P(HostStateReplyTest, OnlyAStringAnswersTheStartUpGet)
{
    EXPECT_EQ(pollRecordComes(), GetParam().answers);
    if (!GetParam().answers)
    {
        host("Running");
    }
    velkorn.waitRecord("Received CoreBiosDone = true");
    EXPECT_TRUE(velkorn.registerWrites("sio_status").empty());
    EXPECT_TRUE(velkorn.records(hostOffRecord).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, HostStateReplyTest,
    testing::Values(ReplyShapeCase{"String", "string", true},
                    ReplyShapeCase{"Uint32", "uint32", false},
                    ReplyShapeCase{"Dict", "dict", false},
                    ReplyShapeCase{"NoBody", "none", false}),
    [](const testing::TestParamInfo<ReplyShapeCase>& info)
    { return info.param.name; });

// ---- the sender of host state signals

constexpr const char* hostService = "xyz.openbmc_project.State.Host";
// The full value as it travels on the bus, whereas host() is given only the last word.
const std::string runningState =
    "xyz.openbmc_project.State.Host.HostState.Running";
const std::string offState = "xyz.openbmc_project.State.Host.HostState.Off";

// Sends the host state service's PropertiesChanged of CurrentHostState from
// `peer`: to everyone, or straight to `destination`, past the daemon's
// matching of the sender.
void sendHostState(sim::BusClient& peer, const std::string& state,
                   const char* destination = nullptr)
{
    sd_bus_message* m = nullptr;
    sd_bus_message_new_signal(
        peer.get(), &m, "/xyz/openbmc_project/state/host0",
        "org.freedesktop.DBus.Properties", "PropertiesChanged");
    if (destination != nullptr)
    {
        // A destination turns the broadcast into a unicast signal, which reaches the service
        // whatever match rules it has registered.
        sd_bus_message_set_destination(m, destination);
    }
    // Read along the signature: the interface name, one dictionary entry whose variant holds a
    // string, and an empty array of invalidated names.
    sd_bus_message_append(m, "sa{sv}as", hostService, 1, "CurrentHostState",
                          "s", state.c_str(), 0);
    // The result is kept so that the message is released before the ASSERT, which returns from the
    // function on failure.
    int r = sd_bus_send(peer.get(), m, nullptr);
    sd_bus_message_unref(m);
    ASSERT_GE(r, 0);
    // sd_bus_send may only queue the message, and no event loop runs for this peer, so it is
    // pushed out here.
    sd_bus_flush(peer.get());
}

// Sends a signal straight to the service from a peer that does not own the
// host state name, and returns once the service has handled it: the service
// answers a Ping of the same peer only after it.
void spoofHostState(sim::BusClient& peer, const std::string& state)
{
    sendHostState(peer, state, velkorn::service);
    peer.call(peer.newCall(velkorn::service, "/", "org.freedesktop.DBus.Peer",
                           "Ping"));
}

TEST_F(AbsentHostTest, OnlyTheCurrentOwnersSignalsCountAcrossARestart)
{
    sim::BusClient first(velkorn.platform.busAddress());
    sim::BusClient other(velkorn.platform.busAddress());
    first.requestName(hostService);
    auto starts = [this] { return stdoutLines("readDimmI3cSwitch start"); };
    auto stops = [this] { return stdoutLines("readDimmI3cSwitch stop"); };
    auto waitStarts = [&](size_t count)
    {
        velkorn.platform.waitEvent(
            [&](std::string_view) { return starts() == count; }, 10s);
    };
    auto waitStops = [&](size_t count)
    {
        velkorn.platform.waitEvent(
            [&](std::string_view) { return stops() == count; }, 10s);
    };
    size_t stopped = stops();

    sendHostState(first, runningState);
    waitStarts(1);
    spoofHostState(other, offState);
    sendHostState(first, offState);
    waitStops(stopped + 1);

    // The service restarts: the name moves to a new unique name, while the
    // old one stays connected.
    sd_bus_release_name(first.get(), hostService);
    sim::BusClient restarted(velkorn.platform.busAddress());
    restarted.requestName(hostService);
    sendHostState(restarted, runningState);
    waitStarts(2);
    spoofHostState(first, offState);
    spoofHostState(other, offState);
    sendHostState(restarted, runningState);
    waitStarts(3);
    // A spoof that counted would have stopped the switch in between.
    EXPECT_EQ(stops(), stopped + 1);
}

// The service knows the owner of the host state name without asking the bus
// for each signal: a monitor of the bus sees no GetNameOwner of it while it
// handles them.
TEST_F(PlatformStateTest, HostStateSignalsCostNoBusCall)
{
    std::string serviceName = velkorn.waitForOwner(velkorn::service);
    sd_bus* monitor = nullptr;
    ASSERT_GE(sd_bus_new(&monitor), 0);
    sd_bus_set_address(monitor, velkorn.platform.busAddress().c_str());
    sd_bus_set_bus_client(monitor, 1);
    sd_bus_set_monitor(monitor, 1);
    ASSERT_GE(sd_bus_start(monitor), 0);
    sd_bus_error error{};
    ASSERT_GE(sd_bus_call_method(monitor, "org.freedesktop.DBus",
                                 "/org/freedesktop/DBus",
                                 "org.freedesktop.DBus.Monitoring",
                                 "BecomeMonitor", &error, nullptr, "asu", 1,
                                 "type='method_call',interface='org."
                                 "freedesktop.DBus'",
                                 0u),
              0)
        << error.message;

    host("Running");
    host("Off");
    host("Running");
    velkorn.platform.waitEvent(
        [this](std::string_view)
        { return stdoutLines("readDimmI3cSwitch start") == 2; },
        10s);
    // Behind every call the service made: the daemon handled them first.
    std::string marker = velkorn.bus.uniqueName();
    velkorn.bus.call(velkorn.bus.newCall("org.freedesktop.DBus",
                                         "/org/freedesktop/DBus",
                                         "org.freedesktop.DBus", "GetId"));

    size_t ownerQueries = 0;
    bool markerSeen = false;
    auto end = std::chrono::steady_clock::now() + 10s;
    while (!markerSeen && std::chrono::steady_clock::now() < end)
    {
        sd_bus_message* m = nullptr;
        int r = sd_bus_process(monitor, &m);
        ASSERT_GE(r, 0);
        if (m == nullptr)
        {
            if (r == 0)
            {
                sd_bus_wait(monitor, 100'000);
            }
            continue;
        }
        const char* sender = sd_bus_message_get_sender(m);
        const char* member = sd_bus_message_get_member(m);
        if (sender != nullptr && member != nullptr)
        {
            ownerQueries += sender == serviceName &&
                                    std::string_view(member) == "GetNameOwner"
                                ? 1
                                : 0;
            markerSeen =
                sender == marker && std::string_view(member) == "GetId";
        }
        sd_bus_message_unref(m);
    }
    sd_bus_flush_close_unref(monitor);
    ASSERT_TRUE(markerSeen);
    EXPECT_EQ(ownerQueries, 0U);
}

// ---- core BIOS done
// ----------------------------------------------------------

struct RegisterCase
{
    std::string name;
    std::string text; // register text, C-escaped
    bool done;
};

class CoreBiosRegisterTest : public PlatformStateTest,
                             public testing::WithParamInterface<RegisterCase>
{
};

TEST_P(CoreBiosRegisterTest, BitZeroOfTheLowByteMeansDone)
{
    velkorn.platform.ctl({"reg", "sio_status", "text", GetParam().text});
    host("Running");
    // Two reads of the register: the first was judged by then.
    size_t first = velkorn.platform.waitEvent(
        [](std::string_view e) { return e == "read sio_status"; }, 10s);
    if (GetParam().done)
    {
        velkorn.waitRecord("Received CoreBiosDone = true");
        EXPECT_TRUE(get("CoreBiosDone"));
    }
    else
    {
        velkorn.platform.waitEvent([](std::string_view e)
                                   { return e == "read sio_status"; },
                                   10s, first + 1);
        EXPECT_TRUE(velkorn.records("Received CoreBiosDone = true").empty());
        EXPECT_FALSE(get("CoreBiosDone"));
    }
}

// 256 is 0x100 with a low byte of 0, so not done; 257 is 0x101 with bit 0 set, so done. A leading
// blank and trailing letters do not stop the number from being read.
INSTANTIATE_TEST_SUITE_P(
    Values, CoreBiosRegisterTest,
    testing::Values(RegisterCase{"Two", "2\\n", false},
                    RegisterCase{"TwoFiftySix", "256\\n", false},
                    RegisterCase{"Three", "3\\n", true},
                    RegisterCase{"TwoFiftySeven", "257\\n", true},
                    RegisterCase{"BlankThenOne", " 1", true},
                    RegisterCase{"OneThenLetters", "1abc", true}),
    [](const testing::TestParamInfo<RegisterCase>& info)
    { return info.param.name; });

TEST_F(PlatformStateTest, HostOffClearsTheRegisterAndStopsPolling)
{
    host("Running");
    sioStatus("1");
    velkorn.waitRecord("Received CoreBiosDone = true");
    EXPECT_TRUE(get("CoreBiosDone"));
    size_t mark = velkorn.platform.events().size();

    host("Off");
    velkorn.platform.waitEvent([](std::string_view e)
                               { return e == "write sio_status 1"; },
                               10s, mark);
    ASSERT_TRUE(waitChange("CoreBiosDone", false));
    // The start-up poll may have seen the host off too; the last three
    // records are this power-off's.
    std::vector<std::string> lastThree;
    velkorn.platform.waitJournal(
        [&](const sim::JournalRecord&)
        {
            auto sequence =
                recordSequence({"SIO status register cleared", hostOffRecord,
                                "Received CoreBiosDone = true"});
            if (sequence.size() < 3 || sequence.back() != hostOffRecord)
            {
                return false;
            }
            lastThree.assign(sequence.end() - 3, sequence.end());
            return true;
        },
        10s);
    EXPECT_THAT(lastThree,
                ElementsAre("Received CoreBiosDone = true",
                            "SIO status register cleared", hostOffRecord));
}

TEST_F(PlatformStateTest, LettersEndTheServiceWithTheirText)
{
    velkorn.platform.ctl({"reg", "sio_status", "text", "abc"});
    host("Running");
    auto record = velkorn.waitRecord("Invalid sioStatus string abc");
    EXPECT_EQ(record.fields["PRIORITY"], "3");
    EXPECT_EQ(velkorn.platform.waitExit(10s), 0);
}

TEST_F(PlatformStateTest, SignalsCarryOnlyBooleans)
{
    host("Running");
    sioStatus("1");
    velkorn.waitRecord("Received CoreBiosDone = true");
    // A reset now clears the register: both properties change.
    espi("1");
    ASSERT_TRUE(waitChange("ESpiPlatformReset", true));
    ASSERT_TRUE(waitChange("CoreBiosDone", false));
    for (const auto& signal : velkorn.bus.signals())
    {
        if (signal.member != "PropertiesChanged")
        {
            continue;
        }
        sd_bus_message* m = signal.raw();
        EXPECT_STREQ(sd_bus_message_get_signature(m, true), "sa{sv}as");
        sd_bus_message_skip(m, "s");
        ASSERT_GT(sd_bus_message_enter_container(m, 'a', "{sv}"), 0);
        while (sd_bus_message_enter_container(m, 'e', "sv") > 0)
        {
            const char* name = nullptr;
            sd_bus_message_read_basic(m, 's', &name);
            char type = 0;
            const char* contents = nullptr;
            sd_bus_message_peek_type(m, &type, &contents);
            EXPECT_STREQ(contents, "b") << name;
            sd_bus_message_skip(m, "v");
            sd_bus_message_exit_container(m);
        }
    }
}

} // namespace
} // namespace test
