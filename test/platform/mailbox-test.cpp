/*
 * Runs the service against a simulated mailbox device and checks that registers, bus objects,
 * signals and journal records agree. Host changes enter through control commands, Sets through the
 * bus; the outcome is read back as property values, PropertiesChanged signals, record fields and
 * the device's list of writes. Tests first wait for a journal record or a simulator event, since
 * the service runs on its own and an earlier look could find it half started. Where the moment of
 * start or the size matters, a test builds its own platform instead of using the fixture.
 */
#include "service-platform.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

namespace test
{
namespace
{

using testing::ElementsAre;

constexpr const char* mailboxInterface = "xyz.openbmc_project.Misc.Mailbox";
// The D-Bus error name a caller gets when the device refuses the write behind its Set.
constexpr const char* invalidArgs = "org.freedesktop.DBus.Error.InvalidArgs";

std::string registerPath(size_t reg)
{
    return "/xyz/openbmc_project/misc/mailbox/" + std::to_string(reg);
}

class MailboxTest : public testing::Test
{
  protected:
    // With these options the service is started by the platform itself, before the watches below
    // are in place, so early InterfacesAdded signals may be missed. Tests on the fixture therefore
    // wait for journal records to learn that the registers are published.
    explicit MailboxTest(
        const sim::PlatformOptions& options = {.mailboxSize = 16}) :
        velkorn(options)
    {
        velkorn.bus.watch(sim::objectManagerRule(velkorn::rootPath));
        // Limited to the mailbox subtree on purpose: receivedValueChanges() decodes whatever
        // PropertiesChanged arrives as a one-byte "Value", which would not fit the properties of
        // other objects.
        velkorn.bus.watch(sim::propertiesChangedBelowRule(
            "/xyz/openbmc_project/misc/mailbox"));
    }

    // Waits until the first snapshot has published `count` registers.
    void waitPublished(size_t count)
    {
        // One such record comes per register, so `count` has to be the full mailbox size for the
        // wait to cover the whole snapshot.
        velkorn.waitRecords("Mailbox interface added", count);
    }

    uint8_t get(size_t reg)
    {
        return velkorn.bus.getProperty<uint8_t>(
            velkorn::service, registerPath(reg), mailboxInterface, "Value");
    }

    // Turns the outcome of a Set into text, "" for success or the D-Bus error name, so a test can
    // compare either in one line. Exceptions other than BusError pass through and fail the test.
    std::string setError(size_t reg, uint8_t value)
    {
        try
        {
            velkorn.bus.setProperty(velkorn::service, registerPath(reg),
                                    mailboxInterface, "Value", value);
            return "";
        }
        catch (const sim::BusError& e)
        {
            return e.name;
        }
    }

    void hostWrite(size_t reg, int value)
    {
        velkorn.platform.ctl(
            {"mbox", "host-write", std::to_string(reg), std::to_string(value)});
    }

    // (path, value) of every "Value" PropertiesChanged received so far.
    std::vector<std::pair<std::string, int>> valueChanges()
    {
        // The condition is true at once, so nothing is waited for; the call is made to let the
        // client take in signals that are already pending.
        velkorn.bus.waitUntil([] { return true; }, 0ms);
        return receivedValueChanges();
    }

    // As valueChanges(), once at least `count` have come. A host change
    // reaches the journal and the bus by different ways: its record may be
    // read before its signal arrives.
    std::vector<std::pair<std::string, int>> waitValueChanges(size_t count)
    {
        // The result is ignored: after a time-out the shorter list is returned, and the caller's
        // comparison then shows which changes are missing.
        velkorn.bus.waitUntil(
            [&] { return receivedValueChanges().size() >= count; }, 10s);
        return receivedValueChanges();
    }

    std::vector<std::pair<std::string, int>> receivedValueChanges()
    {
        std::vector<std::pair<std::string, int>> all;
        for (const auto& signal : velkorn.bus.signals())
        {
            if (signal.member != "PropertiesChanged")
            {
                continue;
            }
            std::string interface;
            std::map<std::string, std::variant<uint8_t>> changed;
            signal.read(interface, changed);
            // at() throws if a signal carries no "Value", so an unexpected property change fails
            // the test instead of being skipped. The byte is widened to int so that it compares
            // with plain numbers.
            all.emplace_back(signal.path,
                             std::get<uint8_t>(changed.at("Value")));
        }
        return all;
    }

    std::vector<std::string> addedPaths()
    {
        std::vector<std::string> paths;
        for (const auto& signal : velkorn.bus.signals())
        {
            if (signal.member == "InterfacesAdded")
            {
                sim::ObjectPath object;
                signal.read(object);
                paths.push_back(object.str);
            }
        }
        return paths;
    }

    std::vector<std::string> mailboxObjects()
    {
        std::vector<std::string> paths;
        for (const auto& [path, interfaces] :
             velkorn.bus.managedObjects(velkorn::service, velkorn::rootPath))
        {
            if (path.rfind("/xyz/openbmc_project/misc/mailbox/", 0) == 0)
            {
                paths.push_back(path);
            }
        }
        return paths;
    }

    // The (REGISTER, VALUE) entries of the records with MESSAGE `message`.
    std::vector<std::pair<std::string, std::string>>
    entries(std::string_view message)
    {
        std::vector<std::pair<std::string, std::string>> all;
        for (auto& record : velkorn.records(message))
        {
            all.emplace_back(record.fields["REGISTER"], record.fields["VALUE"]);
        }
        return all;
    }

    // Shares its name with the namespace. `velkorn::service` still finds the namespace, because
    // lookup of a name before `::` ignores variables.
    ServicePlatform velkorn;
};

// ---- registers and publication
// -----------------------------------------------

class MailboxSizeTest : public testing::TestWithParam<size_t>
{
};

TEST_P(MailboxSizeTest, OneObjectPerRegisterAnnouncedInOrder)
{
    const size_t count = GetParam();
    // The service is held back until the register values and both watches are set; otherwise the
    // first snapshot or its signals could be over before the test looks. With count 1 both writes
    // below go to register 0 and the later one stays, so it reads 200 and not 7.
    ServicePlatform velkorn({.startService = false, .mailboxSize = count});
    // Values the first snapshot will see; the others read 0.
    velkorn.platform.ctl(
        {"mbox", "host-write-many", "0=7", std::to_string(count - 1) + "=200"});
    velkorn.bus.watch(sim::objectManagerRule(velkorn::rootPath));
    // No path is given, so a change signal from any object is caught; the last loop of the test
    // relies on this to show that there was none.
    velkorn.bus.watch("type='signal',member='PropertiesChanged'");
    velkorn.platform.startService();

    auto size = velkorn.waitRecord("Mailbox size: " + std::to_string(count));
    EXPECT_EQ(size.fields["PRIORITY"], "6");
    velkorn.waitRecords("Mailbox interface added", count);

    std::vector<std::string> expectedPaths;
    std::vector<std::string> expectedRegisters;
    for (size_t reg = 0; reg < count; ++reg)
    {
        expectedPaths.push_back(registerPath(reg));
        expectedRegisters.push_back(std::to_string(reg));
    }
    std::vector<std::string> announced;
    ASSERT_TRUE(velkorn.bus.waitUntil(
        [&]
        {
            // The condition runs again as signals arrive and walks the whole list each time, so
            // the result of the previous pass must be dropped or paths would be counted twice.
            announced.clear();
            for (const auto& signal : velkorn.bus.signals())
            {
                sim::ObjectPath object;
                // The comma expression reads the path only once the member is known to be
                // InterfacesAdded, then leaves out the handshake object, which is announced below
                // the same root but is no register.
                if (signal.member == "InterfacesAdded" &&
                    (signal.read(object), object.str != velkorn::handshakePath))
                {
                    announced.push_back(object.str);
                }
            }
            return announced.size() == count;
        },
        10s));
    EXPECT_EQ(announced, expectedPaths);

    std::vector<std::string> logged;
    for (auto& record : velkorn.records("Mailbox interface added"))
    {
        logged.push_back(record.fields["REGISTER"]);
    }
    EXPECT_EQ(logged, expectedRegisters);

    auto objects =
        velkorn.bus.managedObjects(velkorn::service, velkorn::rootPath);
    // Registers count from 0, so the path numbered `count` is the first one past the end: with 16
    // registers the last is 15 and 16 must not exist.
    EXPECT_EQ(objects.count(registerPath(count)), 0U);
    auto value = [&](size_t reg)
    {
        return velkorn.bus.getProperty<uint8_t>(
            velkorn::service, registerPath(reg), mailboxInterface, "Value");
    };
    EXPECT_EQ(value(0), count == 1 ? 200 : 7);
    EXPECT_EQ(value(count - 1), 200);
    // With one or two registers, register 1 is absent or is the last one, which holds 200. Only
    // from three on is it a register nobody wrote.
    if (count > 2)
    {
        EXPECT_EQ(value(1), 0);
    }
    // Takes in pending signals first, so a late PropertiesChanged is not overlooked. Initial
    // values belong to the publication and must not be announced as changes.
    velkorn.bus.waitUntil([] { return true; }, 0ms);
    for (const auto& signal : velkorn.bus.signals())
    {
        EXPECT_NE(signal.member, "PropertiesChanged") << signal.path;
    }
}

INSTANTIATE_TEST_SUITE_P(Counts, MailboxSizeTest, testing::Values(1, 16, 100),
                         [](const testing::TestParamInfo<size_t>& info)
                         { return "Registers" + std::to_string(info.param); });

TEST(MailboxDeviceTest, ZeroRegistersIsLoggedAndTheDeviceClosed)
{
    ServicePlatform velkorn({.mailboxSize = 0});
    auto record = velkorn.waitRecord("Invalid mailbox size");
    EXPECT_EQ(record.fields["PRIORITY"], "3");
    velkorn.platform.waitEvent(
        [](std::string_view e) { return e == "mbox-close"; }, 10s);
    // Shows that startup went on after the mailbox was given up. Without this wait the object list
    // might be fetched too early, and the absence of register 0 would prove little.
    velkorn.platform.waitEvent(
        [](std::string_view e) { return e == "write sio29_status 10"; }, 10s);
    auto objects =
        velkorn.bus.managedObjects(velkorn::service, velkorn::rootPath);
    EXPECT_EQ(objects.count(velkorn::handshakePath), 1U);
    EXPECT_EQ(objects.count(registerPath(0)), 0U);
}

TEST(MailboxDeviceTest, MissingDeviceIsLogged)
{
    ServicePlatform velkorn({.without = {"aspeed-mbox"}});
    auto record = velkorn.waitRecord("Couldn't open mailbox dev");
    EXPECT_EQ(record.fields["PRIORITY"], "3");
}

TEST(MailboxDeviceTest, NothingIsPublishedBeforeTheFirstSnapshot)
{
    // With a quiet open the service learns the size but gets no snapshot until something happens
    // on the device, which holds open the gap between the two.
    ServicePlatform velkorn({.mailboxSize = 4, .mailboxQuietOpen = true});
    velkorn.waitRecord("Mailbox size: 4");
    velkorn.platform.waitEvent(
        [](std::string_view e) { return e == "write sio29_status 10"; }, 10s);
    auto objects =
        velkorn.bus.managedObjects(velkorn::service, velkorn::rootPath);
    EXPECT_EQ(objects.count(registerPath(0)), 0U);

    // A single host write brings the first snapshot, and that publishes all four registers, not
    // just the written one. Register 2 appears with 9 already in place.
    velkorn.platform.ctl({"mbox", "host-write", "2", "9"});
    velkorn.waitRecords("Mailbox interface added", 4);
    EXPECT_EQ(velkorn.bus.getProperty<uint8_t>(
                  velkorn::service, registerPath(2), mailboxInterface, "Value"),
              9);
}

// ---- host changes
// ---------------------------------------------------------------

TEST_F(MailboxTest, HostChangeToOneRegisterIsAnnouncedOnce)
{
    waitPublished(16);
    hostWrite(5, 66);
    velkorn.waitRecord("Mailbox value modified");
    // An unchanged snapshot afterwards adds nothing.
    velkorn.platform.ctl({"mbox", "signal"});
    // Acts as a marker behind the unchanged snapshot: once its record is there, a wrong extra
    // record or signal from that snapshot would show up in the exact lists below (66 is 0x42).
    hostWrite(6, 1);
    velkorn.waitRecords("Mailbox value modified", 2);
    EXPECT_THAT(waitValueChanges(2),
                ElementsAre(std::make_pair(registerPath(5), 66),
                            std::make_pair(registerPath(6), 1)));
    EXPECT_THAT(
        entries("Mailbox value modified"),
        ElementsAre(std::make_pair("5", "0x42"), std::make_pair("6", "0x1")));
    EXPECT_EQ(get(5), 66);
}

// ---- Sets
// ----------------------------------------------------------------------------

TEST_F(MailboxTest, SetOfTheCurrentValueDoesNotTouchTheDevice)
{
    waitPublished(16);
    // Nobody wrote register 3, so it reads 0 and this Set changes nothing. It succeeds, yet leaves
    // no device write, signal or record.
    EXPECT_EQ(setError(3, 0), "");
    EXPECT_EQ(velkorn.platform.ctl({"mbox", "writes"}), "");
    EXPECT_TRUE(valueChanges().empty());
    EXPECT_TRUE(velkorn.records("Write to Mailbox success").empty());
}

TEST_F(MailboxTest, SetWritesTheRegisterAndIsAnnounced)
{
    waitPublished(16);
    EXPECT_EQ(setError(3, 171), "");
    EXPECT_EQ(velkorn.platform.ctl({"mbox", "writes"}), "3 171\n");
    auto record = velkorn.waitRecord("Write to Mailbox success");
    EXPECT_EQ(record.fields["REGISTER"], "3");
    // The success record has upper-case hex digits, while the error record for the same value,
    // 171, has lower-case ones ("0xab"). The comparisons are exact, so the case matters.
    EXPECT_EQ(record.fields["VALUE"], "0xAB");
    EXPECT_EQ(record.fields["PRIORITY"], "6");
    EXPECT_EQ(get(3), 171);
    EXPECT_THAT(valueChanges(),
                ElementsAre(std::make_pair(registerPath(3), 171)));

    // The host side reads 171 back in the next snapshot: nothing new.
    velkorn.platform.ctl({"mbox", "signal"});
    // The change to register 4 gives a record to wait for; if the service took its own 171 for a
    // host change, register 3 would be listed before it.
    hostWrite(4, 2);
    velkorn.waitRecord("Mailbox value modified");
    EXPECT_THAT(entries("Mailbox value modified"),
                ElementsAre(std::make_pair("4", "0x2")));
}

TEST_F(MailboxTest, RefusedWriteFailsTheSetAndKeepsTheValue)
{
    waitPublished(16);
    velkorn.platform.ctl({"mbox", "fault", "refuse-writes", "on"});
    // The device is asked first and the property follows only on success: after the refusal the
    // caller gets an error, Get still returns 0 and no change is announced.
    EXPECT_EQ(setError(3, 171), invalidArgs);
    auto record = velkorn.waitRecord("Error writing to Mailbox");
    EXPECT_EQ(record.fields["REGISTER"], "3");
    EXPECT_EQ(record.fields["VALUE"], "0xab");
    EXPECT_EQ(record.fields["PRIORITY"], "3");
    EXPECT_EQ(get(3), 0);
    EXPECT_TRUE(valueChanges().empty());
}

// ---- read failures
// ---------------------------------------------------------------

class MailboxReadFailureTest : public MailboxTest,
                               public testing::WithParamInterface<std::string>
{
};

TEST_P(MailboxReadFailureTest, StopsTheMonitorButNotTheObjects)
{
    // The first snapshot has to be published before the fault is set, so that a later read fails
    // and the objects already exist.
    waitPublished(16);
    velkorn.platform.ctl({"mbox", "fault", GetParam()});
    velkorn.waitRecord("Failed to read Mailbox");

    // No read follows the failure, so this write never reaches the bus and register 5 stays at 0
    // below. Sets do not depend on the monitor: register 3 still takes 9.
    hostWrite(5, 66);
    EXPECT_EQ(setError(3, 9), "");
    EXPECT_EQ(get(3), 9);
    EXPECT_EQ(get(5), 0);
    EXPECT_EQ(velkorn.records("Failed to read Mailbox").size(), 1U);
    EXPECT_TRUE(velkorn.records("Mailbox value modified").empty());
}

INSTANTIATE_TEST_SUITE_P(Faults, MailboxReadFailureTest,
                         testing::Values("eio", "short", "eof"));

TEST(MailboxFirstReadTest, FailureOfTheFirstReadPublishesNothing)
{
    // The quiet open leaves the first read still to come, so the fault hits that one. Unlike a
    // later failure, it leaves no register objects behind, since they are created from the first
    // snapshot.
    ServicePlatform velkorn({.mailboxSize = 4, .mailboxQuietOpen = true});
    velkorn.waitRecord("Mailbox size: 4");
    velkorn.platform.ctl({"mbox", "fault", "eio"});
    velkorn.waitRecord("Failed to read Mailbox");
    auto objects =
        velkorn.bus.managedObjects(velkorn::service, velkorn::rootPath);
    EXPECT_EQ(objects.count(registerPath(0)), 0U);
}

} // namespace
} // namespace test
