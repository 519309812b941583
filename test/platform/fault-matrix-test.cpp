// Every platform interface taken through each way it can fail, as one
// table: the record the failure leaves, what stays published, and whether
// the service ends or goes on. Nothing else may change: the objects that
// stay hold the values of a healthy platform after the same steps.

#include "service-platform.hpp"
#include "thread-state.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace test
{
namespace
{

constexpr const char* statePath = "/xyz/openbmc_project/misc/platform_state";
constexpr const char* stateInterface = "xyz.openbmc_project.State.Host.Misc";
constexpr const char* mailboxInterface = "xyz.openbmc_project.Misc.Mailbox";
constexpr size_t registers = 4;

std::string registerPath(size_t reg)
{
    return "/xyz/openbmc_project/misc/mailbox/" + std::to_string(reg);
}

const std::string sioStatusPath =
    std::string(velkorn::lpcRegisters) + "sio_status";
const std::string sio29StatusPath =
    std::string(velkorn::lpcRegisters) + "sio29_status";

using Command = std::vector<std::string>;

// A control command (none: only the wait), and the record to wait for
// before the next one.
struct Step
{
    Command command;
    std::string waitFor{};
};

// A healthy platform after the steps of a row: "CoreBiosDone" etc. for the
// platform state, register values, and the handshake at its start value.
struct Published
{
    std::map<std::string, bool> state{{"ESpiPlatformReset", false},
                                      {"CoreBiosDone", false},
                                      {"PostComplete", false},
                                      {"dimmI3cSwitch", false}};
    std::map<size_t, int> mailbox{};
    int handshake = 10;
    std::set<std::string> gone{};
};

struct Fault
{
    const char* name;
    sim::PlatformOptions options{};
    std::vector<Command> beforeStart{};
    std::vector<Step> steps{};
    // The one error record the fault leaves ("" for none), and its ERROR
    // field if any.
    std::string record{};
    std::optional<std::string> error{};
    bool ends = false;
    Published published{};
};

void PrintTo(const Fault& fault, std::ostream* out)
{
    *out << fault.name;
}

// The eSPI device's sample at open ('U', no reset), read: the service is
// running, its host state subscription in place, so a later host state
// signal is not missed.
const Step sampleRead{{}, "!ESpiPlatformReset"};
// The mailbox's first snapshot published: a read fault then hits a later
// read, not the one the objects come from.
const Step mailboxPublished{{}, "Mailbox interface added"};
const Step hostOn{{"host", "state", "Running"}};
// After hostOn, as the BIOS sets it: a poll with the host off clears it.
const Step coreBiosDone{{"reg", "sio_status", "set", "1"}};
const std::set<std::string> allRegisters = []
{
    std::set<std::string> paths;
    for (size_t reg = 0; reg < registers; ++reg)
    {
        paths.insert(registerPath(reg));
    }
    return paths;
}();

Published withState(const std::map<std::string, bool>& changed)
{
    Published p;
    for (const auto& [name, value] : changed)
    {
        p.state[name] = value;
    }
    return p;
}

const Fault faults[] = {
    // ---- eSPI platform-reset device
    {.name = "ESpiMissing",
     .options = {.without = {"espi-pltrstn"}},
     .record = "Couldn't open eSPI dev",
     .published = {.gone = {statePath}}},
    {.name = "ESpiEndOfFile",
     .steps = {{{"espi", "close"}}},
     .record = "Failed to read eSPI",
     .error = "End of file",
     .ends = true},
    {.name = "ESpiReadError",
     .steps = {{{"espi", "fault", "eio"}}},
     .record = "Failed to read eSPI",
     .error = "Input/output error",
     .ends = true},

    // ---- SIO status registers
    {.name = "SioStatusMissing",
     .options = {.without = {"sio_status"}},
     .record = "Error opening" + sioStatusPath,
     .published = {.gone = {statePath}}},
    {.name = "HandshakeRegisterMissing",
     .options = {.without = {"sio29_status"}},
     .record = "Error opening" + sio29StatusPath,
     .published = {.gone = {velkorn::handshakePath}}},
    {.name = "SioStatusUnreadable",
     .steps = {{{"reg", "sio_status", "refuse-reads", "on"}}, hostOn},
     .record = "Invalid sioStatus string ",
     .ends = true},
    {.name = "SioStatusGarbage",
     .steps = {{{"reg", "sio_status", "text", "garbage\\n"}}, hostOn},
     .record = "Invalid sioStatus string garbage",
     .ends = true},
    {.name = "SioStatusBeyond32Bits",
     .steps = {{{"reg", "sio_status", "text", "4294967296\\n"}}, hostOn},
     .record = "stoul",
     .ends = true},
    // The clear at the first (host off) poll is refused; the stream stays
    // failed and the next read finds no number.
    {.name = "SioStatusWriteRefused",
     .beforeStart = {{"reg", "sio_status", "refuse-writes", "on"}},
     .steps = {{{}, "PowerStatus = off, setting CoreBiosDone = false"}, hostOn},
     .record = "Invalid sioStatus string ",
     .ends = true},

    // ---- mailbox
    {.name = "MailboxMissing",
     .options = {.without = {"aspeed-mbox"}},
     .record = "Couldn't open mailbox dev",
     .published = {.gone = allRegisters}},
    {.name = "MailboxSizeRequestFails",
     .beforeStart = {{"mbox", "fault", "size-request", "on"}},
     .record = "Unable to get mailbox size",
     .published = {.gone = allRegisters}},
    {.name = "MailboxWithoutRegisters",
     .options = {.mailboxSize = 0},
     .record = "Invalid mailbox size",
     .published = {.gone = allRegisters}},
    // A failed read stops the monitor: the host's later write is not seen.
    {.name = "MailboxReadError",
     .steps = {mailboxPublished,
               {{"mbox", "fault", "eio"}, "Failed to read Mailbox"},
               {{"mbox", "host-write", "1", "7"}}},
     .record = "Failed to read Mailbox"},
    {.name = "MailboxShortRead",
     .steps = {mailboxPublished,
               {{"mbox", "fault", "short"}, "Failed to read Mailbox"},
               {{"mbox", "host-write", "1", "7"}}},
     .record = "Failed to read Mailbox"},
    {.name = "MailboxEndOfFile",
     .steps = {mailboxPublished,
               {{"mbox", "fault", "eof"}, "Failed to read Mailbox"},
               {{"mbox", "host-write", "1", "7"}}},
     .record = "Failed to read Mailbox"},

    // ---- GPIO lines: the wires say "POST complete" and "switch to the
    // BMC", which a healthy platform would publish.
    {.name = "PostWireAbsent",
     .beforeStart = {{"gpio", "absent", "VW_FM_BIOS_POST_CMPLT_N"},
                     {"gpio", "set", "VW_FM_BIOS_POST_CMPLT_N", "0"}},
     .steps = {sampleRead, hostOn, coreBiosDone},
     .record = "Failed to detect VW_FM_BIOS_POST_CMPLT_N vgpio line",
     .published = withState({{"CoreBiosDone", true}})},
    {.name = "PostWireHeld",
     .beforeStart = {{"gpio", "hold", "VW_FM_BIOS_POST_CMPLT_N"},
                     {"gpio", "set", "VW_FM_BIOS_POST_CMPLT_N", "0"}},
     .steps = {sampleRead, hostOn, coreBiosDone},
     .record = "Failed to request VW_FM_BIOS_POST_CMPLT_N vgpio pin",
     .published = withState({{"CoreBiosDone", true}})},
    {.name = "DimmWireAbsent",
     .beforeStart = {{"gpio", "absent", "VW_DIMM_I3C_SWITCH"},
                     {"gpio", "set", "VW_DIMM_I3C_SWITCH", "1"}},
     .steps = {sampleRead, hostOn},
     .record = "Failed to detect VW_DIMM_I3C_SWITCH vgpio line"},
    {.name = "DimmWireHeld",
     .beforeStart = {{"gpio", "hold", "VW_DIMM_I3C_SWITCH"},
                     {"gpio", "set", "VW_DIMM_I3C_SWITCH", "1"}},
     .steps = {sampleRead, hostOn},
     .record = "Failed to request VW_DIMM_I3C_SWITCH vgpio pin"},

    // ---- host state service: the host counts as off, silently, until a
    // state signal arrives.
    {.name = "HostStateServiceAbsent",
     .options = {.without = {"host-state"}},
     .steps = {sampleRead, coreBiosDone, {{"host", "present"}}, hostOn},
     .published = withState({{"CoreBiosDone", true}})},
    {.name = "HostStateGetFails",
     .beforeStart = {{"host", "get-fails", "on"}},
     .steps = {sampleRead, hostOn, coreBiosDone},
     .published = withState({{"CoreBiosDone", true}})},
    {.name = "HostStateReplyOfTheWrongType",
     .beforeStart = {{"host", "reply-type", "uint32"}},
     .steps = {sampleRead, hostOn, coreBiosDone},
     .published = withState({{"CoreBiosDone", true}})},
};

class FaultMatrixTest : public testing::TestWithParam<Fault>
{
};

// Every property of the service's objects, as "path interface property"
// -> value text.
std::map<std::string, std::string> snapshot(sim::BusClient& bus)
{
    std::map<std::string, std::string> values;
    for (const auto& [path, interfaces] :
         bus.managedObjects(velkorn::service, velkorn::rootPath))
    {
        if (path == statePath)
        {
            for (const char* name : {"ESpiPlatformReset", "CoreBiosDone",
                                     "PostComplete", "dimmI3cSwitch"})
            {
                values[path + " " + name] =
                    std::to_string(bus.getProperty<bool>(velkorn::service, path,
                                                         stateInterface, name));
            }
        }
        else if (path == velkorn::handshakePath)
        {
            values[path] = std::to_string(bus.getProperty<uint8_t>(
                velkorn::service, path, velkorn::handshakeInterface,
                velkorn::handshakeProperty));
        }
        else if (path != velkorn::rootPath)
        {
            values[path] = std::to_string(bus.getProperty<uint8_t>(
                velkorn::service, path, mailboxInterface, "Value"));
        }
    }
    return values;
}

std::map<std::string, std::string> expected(const Published& p)
{
    std::map<std::string, std::string> values;
    if (p.gone.count(statePath) == 0)
    {
        for (const auto& [name, value] : p.state)
        {
            values[std::string(statePath) + " " + name] = std::to_string(value);
        }
    }
    if (p.gone.count(velkorn::handshakePath) == 0)
    {
        values[velkorn::handshakePath] = std::to_string(p.handshake);
    }
    for (size_t reg = 0; reg < registers; ++reg)
    {
        if (p.gone.count(registerPath(reg)) == 0)
        {
            auto value = p.mailbox.find(reg);
            values[registerPath(reg)] =
                std::to_string(value == p.mailbox.end() ? 0 : value->second);
        }
    }
    return values;
}

TEST_P(FaultMatrixTest, LeavesItsRecordAndOnlyItsOutcome)
{
    const Fault& fault = GetParam();
    sim::PlatformOptions options = fault.options;
    if (!options.mailboxSize)
    {
        options.mailboxSize = registers;
    }
    options.startService = fault.beforeStart.empty();
    ServicePlatform velkorn(options);
    // Every change of the objects wakes the waits below.
    velkorn.bus.watch(sim::objectManagerRule(velkorn::rootPath));
    velkorn.bus.watch(sim::propertiesChangedBelowRule(velkorn::rootPath));
    for (const auto& command : fault.beforeStart)
    {
        velkorn.platform.ctl(command);
    }
    if (!options.startService)
    {
        velkorn.platform.startService();
    }
    for (const auto& step : fault.steps)
    {
        if (!step.command.empty())
        {
            velkorn.platform.ctl(step.command);
        }
        if (!step.waitFor.empty())
        {
            velkorn.waitRecord(step.waitFor);
        }
    }

    if (!fault.record.empty())
    {
        auto record = velkorn.waitRecord(fault.record, 15s);
        EXPECT_EQ(record.fields["PRIORITY"], "3");
        if (fault.error)
        {
            EXPECT_EQ(record.fields["ERROR"], *fault.error);
        }
    }

    if (fault.ends)
    {
        EXPECT_EQ(velkorn.platform.waitExit(15s), 0);
    }
    else
    {
        auto want = expected(fault.published);
        std::map<std::string, std::string> seen;
        EXPECT_TRUE(velkorn.bus.waitUntil(
            [&]
            {
                seen = snapshot(velkorn.bus);
                return seen == want;
            },
            15s))
            << testing::PrintToString(seen) << "\n  wanted "
            << testing::PrintToString(want);
        auto status = velkorn.platform.ctl({"status"});
        EXPECT_NE(status.find("\nservice running "), std::string::npos)
            << status;
    }

    // The fault's record is the only error, and it came once.
    std::vector<std::string> expectedErrors;
    if (!fault.record.empty())
    {
        expectedErrors.push_back(fault.record);
    }
    std::vector<std::string> errors;
    for (auto& r : velkorn.platform.journal())
    {
        if (r.fields["PRIORITY"] == "3")
        {
            errors.push_back(r.fields["MESSAGE"]);
        }
    }
    EXPECT_EQ(errors, expectedErrors);
}

INSTANTIATE_TEST_SUITE_P(Faults, FaultMatrixTest, testing::ValuesIn(faults),
                         [](const auto& info) { return info.param.name; });

// ---- the journal: while it is away, records are lost and the service goes
// on; while it stalls, the service waits and loses nothing.

class JournalFaultTest : public testing::Test
{
  protected:
    explicit JournalFaultTest(size_t size) : velkorn({.mailboxSize = size})
    {
        velkorn.bus.watch(sim::propertiesChangedBelowRule(velkorn::rootPath));
        velkorn.waitRecords("Mailbox interface added", size);
    }

    uint8_t get(size_t reg)
    {
        return velkorn.bus.getProperty<uint8_t>(
            velkorn::service, registerPath(reg), mailboxInterface, "Value");
    }

    bool waitValue(size_t reg, uint8_t value)
    {
        return velkorn.bus.waitUntil([&] { return get(reg) == value; }, 15s);
    }

    // A Set from the bus reaches the device.
    void expectSetWorks(size_t reg, uint8_t value)
    {
        velkorn.bus.setProperty(velkorn::service, registerPath(reg),
                                mailboxInterface, "Value", value);
        EXPECT_EQ(velkorn.platform.ctl({"mbox", "get", std::to_string(reg)}),
                  std::to_string(value) + "\n");
    }

    // The host's next change is recorded again.
    void expectRecordsAgain(size_t reg, uint8_t value)
    {
        velkorn.platform.ctl(
            {"mbox", "host-write", std::to_string(reg), std::to_string(value)});
        ASSERT_TRUE(waitValue(reg, value));
        char hex[8];
        std::snprintf(hex, sizeof(hex), "0x%x", value);
        auto record = velkorn.platform.waitJournal(
            [&](const sim::JournalRecord& r)
            {
                return r.field("MESSAGE") == "Mailbox value modified" &&
                       r.field("REGISTER") == std::to_string(reg) &&
                       r.field("VALUE") == hex;
            },
            15s);
        EXPECT_EQ(record.fields["PRIORITY"], "6");
    }

    ServicePlatform velkorn;
};

class AbsentJournalTest : public JournalFaultTest
{
  protected:
    AbsentJournalTest() : JournalFaultTest(4) {}
};

TEST_F(AbsentJournalTest, ServiceGoesOnAndLogsAgainOnceItIsBack)
{
    velkorn.platform.ctl({"journal", "stop"});
    velkorn.platform.ctl({"mbox", "host-write", "1", "7"});
    EXPECT_TRUE(waitValue(1, 7));
    expectSetWorks(2, 9);

    velkorn.platform.ctl({"journal", "start"});
    expectRecordsAgain(3, 5);
    auto status = velkorn.platform.ctl({"status"});
    EXPECT_NE(status.find("\nservice running "), std::string::npos) << status;
}

// journald stops reading (SIGSTOP) while the host changes every register at
// once: more records than its socket queue holds (net.unix.max_dgram_qlen
// is 10 by default, 512 under systemd).
class StalledJournalTest : public JournalFaultTest,
                           public testing::WithParamInterface<size_t>
{
  protected:
    StalledJournalTest() : JournalFaultTest(GetParam()) {}

    size_t valueChanges()
    {
        const auto& signals = velkorn.bus.signals();
        return std::count_if(signals.begin(), signals.end(),
                             [](const sim::Signal& s)
                             { return s.member == "PropertiesChanged"; });
    }

    // Until the service waits in its send for room in journald's queue, or,
    // had it dropped the records instead, has announced every change.
    bool waitStalledOrAllAnnounced()
    {
        auto end = std::chrono::steady_clock::now() + 15s;
        while (std::chrono::steady_clock::now() < end)
        {
            if (blockedInSendmsg(velkorn.platform.servicePid()) ||
                velkorn.bus.waitUntil(
                    [&] { return valueChanges() >= GetParam(); }, 10ms))
            {
                return true;
            }
        }
        return false;
    }
};

TEST_P(StalledJournalTest, EveryRecordArrivesInOrderOnceItReads)
{
    const size_t size = GetParam();
    velkorn.platform.ctl({"journal", "pause"});
    std::vector<std::string> burst{"mbox", "host-write-many"};
    for (size_t reg = 0; reg < size; ++reg)
    {
        burst.push_back(std::to_string(reg) + "=1");
    }
    velkorn.platform.ctl(burst);
    ASSERT_TRUE(waitStalledOrAllAnnounced());

    velkorn.platform.ctl({"journal", "resume"});
    velkorn.waitRecords("Mailbox value modified", size, 30s);
    auto records = velkorn.records("Mailbox value modified");
    ASSERT_EQ(records.size(), size);
    for (size_t reg = 0; reg < size; ++reg)
    {
        EXPECT_EQ(records[reg].field("REGISTER"), std::to_string(reg));
        EXPECT_EQ(records[reg].field("VALUE"), "0x1");
    }
    EXPECT_TRUE(waitValue(size - 1, 1));
    // The service goes on, and so do its records.
    expectSetWorks(0, 2);
    expectRecordsAgain(size - 1, 9);
}

INSTANTIATE_TEST_SUITE_P(Registers, StalledJournalTest,
                         testing::Values(16, 1024),
                         [](const testing::TestParamInfo<size_t>& info)
                         { return "Registers" + std::to_string(info.param); });

} // namespace
} // namespace test
