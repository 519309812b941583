// The floor server with a mailbox device, as the benchmark runs it: inside
// the platform, on the floor's mailbox. Its Set is compared with the
// service's, so it must do what the service's does: one write at the
// register's offset and the service's record of it, and nothing for a Set
// to the current value.

#include "bus-calls.hpp"
#include "floor-process.hpp"
#include "process.hpp"
#include "startup-watch.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <string>

namespace bench
{
namespace
{

using namespace std::chrono_literals;
using testing::ElementsAre;
using testing::HasSubstr;

// Offsets 0 to 3 exist on the device, so 4 is the first register beyond it.
constexpr size_t deviceRegisters = 4;
constexpr std::chrono::seconds startDeadline(20);
constexpr const char* invalidArgs = "org.freedesktop.DBus.Error.InvalidArgs";

std::string registerPath(size_t reg)
{
    return "/xyz/openbmc_project/misc/mailbox/" + std::to_string(reg);
}

// Matches the whole MESSAGE field, not a part of it. The text is captured by value, because the
// predicate outlives this call.
std::function<bool(const sim::JournalRecord&)> message(const std::string& text)
{
    return [text](const sim::JournalRecord& record)
    { return record.field("MESSAGE") == text; };
}

// The fields the sender gave, those that name it (its request, its source,
// its program) only as present.
std::map<std::string, std::string>
senderFields(const sim::JournalRecord& record)
{
    // A field that one sender leaves out still shows as a difference, since its map then lacks the
    // key.
    static const std::set<std::string> ownToTheSender = {
        "TRANSACTION_ID", "CODE_FILE", "CODE_LINE", "CODE_FUNC",
        "SYSLOG_IDENTIFIER"};
    std::map<std::string, std::string> fields;
    for (const auto& [name, value] : record.fields)
    {
        // A leading underscore marks the fields journald adds itself, such as _PID, which differ
        // between any two processes.
        if (!name.starts_with('_'))
        {
            fields.emplace(name,
                           ownToTheSender.contains(name) ? "present" : value);
        }
    }
    return fields;
}

// Each test picks the floor's register count through startServers(), which must come before any
// Set or Get. The service and the floor then run side by side on one platform, each with a mailbox
// of its own, so the same request can be put to both.
class FloorServerTest : public testing::Test
{
  protected:
    // Starts the service, then the floor with `floorRegisters` registers,
    // and waits until each has announced its last.
    void startServers(size_t floorRegisters)
    {
        // One deadline covers both starts: the floor gets what the service left of the 20 s.
        auto deadline = Clock::now() + startDeadline;
        // Created before the start it observes, so that an early announcement is not missed.
        StartupWatch serviceUp(bus, velkornName,
                               {registerPath(deviceRegisters - 1)});
        platform.startService();
        serviceUp.wait(deadline);
        // The floor announces its registers in ascending order, so the last path stands for all of
        // them.
        StartupWatch floorUp(bus, floorName,
                             {registerPath(floorRegisters - 1)});
        floor = std::make_unique<FloorProcess>(platform, floorRegisters);
        floorUp.wait(deadline);
    }

    void setValue(const char* server, size_t reg, uint8_t value)
    {
        bus.setProperty<uint8_t>(server, registerPath(reg),
                                 mailboxValue.interface, mailboxValue.name,
                                 value);
    }
    uint8_t value(const char* server, size_t reg)
    {
        return bus.getProperty<uint8_t>(server, registerPath(reg),
                                        mailboxValue.interface,
                                        mailboxValue.name);
    }
    size_t waitEvent(const std::string& event)
    {
        return platform.waitEvent(
            [&](std::string_view line) { return line == event; }, 10s);
    }

    // The service is held back here so that startServers() can set up its watch first.
    sim::Platform platform{sim::PlatformOptions{.startService = false,
                                                .mailboxSize = deviceRegisters,
                                                .floorMailbox = true}};
    // Takes its address from the platform, so it must be declared after it.
    sim::BusClient bus{platform.busAddress()};
    // Declared last and so destroyed first, while the platform it runs on still exists.
    std::unique_ptr<FloorProcess> floor;
};

TEST_F(FloorServerTest, NewValueIsWrittenAtItsOffsetAndLoggedAsByTheService)
{
    startServers(deviceRegisters);
    setValue(floorName, 3, 171);
    waitEvent("floor-mbox-write 3 171");
    auto floorRecord = platform.waitJournalOf(
        floor->pid(), message("Write to Mailbox success"), 10s);
    // The floor stores the byte only after the device took it, so reading it back confirms both
    // steps.
    EXPECT_EQ(value(floorName, 3), 171);

    // The same register and value as for the floor, so that REGISTER and VALUE can be compared
    // along with the other fields.
    setValue(velkornName, 3, 171);
    auto serviceRecord =
        platform.waitJournal(message("Write to Mailbox success"), 10s);
    EXPECT_EQ(senderFields(floorRecord), senderFields(serviceRecord));
    // 171 is 0xAB; the record of a success has upper-case digits, that of a failure lower-case
    // ones.
    EXPECT_EQ(floorRecord.field("VALUE"), "0xAB");
    // The floor's write went to its own mailbox alone.
    EXPECT_EQ(platform.ctl({"mbox", "writes"}), "3 171\n");
}

TEST_F(FloorServerTest, SetToTheCurrentValueWritesNothing)
{
    startServers(deviceRegisters);
    setValue(floorName, 3, 171);
    setValue(floorName, 3, 171);
    // Serves as a marker: the floor handles its calls in order, so once this Set's write and
    // record are in, anything the repeated Set had caused would be in as well.
    setValue(floorName, 2, 5);
    waitEvent("floor-mbox-write 2 5");
    platform.waitJournalOf(
        floor->pid(),
        [](const sim::JournalRecord& record)
        { return record.field("REGISTER") == "2"; },
        10s);

    auto events = platform.events();
    // Two writes for three Sets: 171 at offset 3 and 5 at offset 2.
    EXPECT_EQ(std::count_if(events.begin(), events.end(),
                            [](const std::string& line)
                            { return line.starts_with("floor-mbox-write"); }),
              2);
    std::vector<std::string> logged;
    for (const auto& record : platform.journalOf(floor->pid()))
    {
        logged.push_back(record.field("REGISTER") + " " +
                         record.field("VALUE"));
    }
    // The value is not padded, so 5 reads 0x5 and not 0x05.
    EXPECT_THAT(logged, ElementsAre("3 0xAB", "2 0x5"));
}

// A register beyond the device's: the write fails, as a refused one does
// for the service.
TEST_F(FloorServerTest, FailedWriteIsRefusedAndLoggedAsByTheService)
{
    // The floor publishes registers 0 to 4, but the device ends at offset 3. A Set of register 4
    // thus reaches pwrite(), which does not take the byte, and the client gets InvalidArgs.
    startServers(deviceRegisters + 1);
    EXPECT_EQ(sim::errorOf([&] { setValue(floorName, deviceRegisters, 171); }),
              invalidArgs);
    waitEvent("floor-mbox-write-invalid 4 1");
    auto floorRecord = platform.waitJournalOf(
        floor->pid(), message("Error writing to Mailbox"), 10s);
    // The refused byte is not stored, so the register keeps the 0 it started with.
    EXPECT_EQ(value(floorName, deviceRegisters), 0);

    // The service is made to fail by a fault on its mailbox instead, at a register that does
    // exist.
    platform.ctl({"mbox", "fault", "refuse-writes", "on"});
    EXPECT_EQ(sim::errorOf([&] { setValue(velkornName, 3, 171); }),
              invalidArgs);
    auto serviceRecord =
        platform.waitJournal(message("Error writing to Mailbox"), 10s);
    // The registers differ by the way the two failures are produced, 4 and 3, so they are checked
    // apart and removed before the rest is compared.
    auto floorFields = senderFields(floorRecord);
    auto serviceFields = senderFields(serviceRecord);
    EXPECT_EQ(floorFields["REGISTER"], "4");
    EXPECT_EQ(serviceFields["REGISTER"], "3");
    floorFields.erase("REGISTER");
    serviceFields.erase("REGISTER");
    EXPECT_EQ(floorFields, serviceFields);
    EXPECT_EQ(floorRecord.field("VALUE"), "0xab");
}

struct CommandLineCase
{
    // Becomes part of the test's name, so it has to be a valid and unique googletest name.
    const char* name;
    std::vector<std::string> arguments;
    int status;
    std::string error; // in its standard error
};

class FloorCommandLineTest : public testing::TestWithParam<CommandLineCase>
{
};

// Refused before anything reaches the bus.
TEST_P(FloorCommandLineTest, MisuseAndAnUnopenableDeviceEndIt)
{
    const auto& c = GetParam();
    std::vector<std::string> argv = {FLOOR_SERVER_PATH};
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    auto result = sim::runProcess(argv, sim::environmentWith({}));
    // Misuse ends with 2, a device that cannot be opened with 1.
    EXPECT_EQ(result.status, c.status);
    // A substring, because getopt_long() prints its own complaint ahead of the usage text for a
    // bad option.
    EXPECT_THAT(result.err, HasSubstr(c.error));
}

constexpr const char* usage =
    "usage: floor-server [--mailbox-device PATH] [REGISTERS], at least 1\n";

// The last two cases pass the option parser and fail on the count: "0" gives zero registers, and
// "1" "2" leaves two arguments where one is allowed.
INSTANTIATE_TEST_SUITE_P(
    Cases, FloorCommandLineTest,
    testing::Values(
        CommandLineCase{"NoSuchDevice",
                        {"--mailbox-device", "/nonexistent/mbox", "4"},
                        1,
                        "floor-server: open /nonexistent/mbox: No such file "
                        "or directory\n"},
        CommandLineCase{"DeviceWithoutPath", {"--mailbox-device"}, 2, usage},
        CommandLineCase{"UnknownOption", {"--bogus"}, 2, usage},
        CommandLineCase{"NoRegisters", {"0"}, 2, usage},
        CommandLineCase{"TwoCounts", {"1", "2"}, 2, usage}),
    [](const auto& info) { return info.param.name; });

} // namespace
} // namespace bench
