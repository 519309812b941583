#include "service-platform.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <map>
#include <string_view>

namespace test
{
namespace
{

using testing::Contains;
using testing::UnorderedElementsAre;

std::string registerPath(size_t reg)
{
    return "/xyz/openbmc_project/misc/mailbox/" + std::to_string(reg);
}

// True when the introspection XML has the interface with only whitespace
// between its opening and closing tags.
bool declaresEmptyInterface(std::string_view xml, std::string_view name)
{
    const std::string open = "<interface name=\"" + std::string(name) + "\">";
    const size_t start = xml.find(open);
    if (start == std::string_view::npos)
    {
        return false;
    }
    const size_t body = xml.find_first_not_of(" \t\n", start + open.size());
    return body != std::string_view::npos &&
           xml.substr(body).starts_with("</interface>");
}

TEST(ServiceTest, OwnsItsNameAndServesAnEmptyRootInterface)
{
    ServicePlatform velkorn;
    EXPECT_FALSE(velkorn.waitForOwner(velkorn::service).empty());

    std::string xml =
        velkorn.bus.introspect(velkorn::service, velkorn::rootPath);
    // The interface is there, and nothing is declared inside it.
    EXPECT_TRUE(declaresEmptyInterface(xml, "xyz.openbmc_project.Velkorn"))
        << xml;
}

TEST(ServiceTest, ObjectManagerIsAtTheRootPathAndNotAtSlash)
{
    ServicePlatform velkorn;
    velkorn.platform.waitEvent(
        [](std::string_view e) { return e == "write sio29_status 10"; }, 10s);

    auto objects =
        velkorn.bus.managedObjects(velkorn::service, velkorn::rootPath);
    ASSERT_EQ(objects.count(velkorn::handshakePath), 1U);
    EXPECT_THAT(objects[velkorn::handshakePath],
                Contains(velkorn::handshakeInterface));

    try
    {
        velkorn.bus.managedObjects(velkorn::service, "/");
        FAIL() << "an object manager answered at /";
    }
    catch (const sim::BusError& e)
    {
        EXPECT_EQ(e.name, "org.freedesktop.DBus.Error.UnknownObject");
    }
}

TEST(ServiceTest, FailedManagerIsLoggedOnceAndServiceGoesOn)
{
    ServicePlatform velkorn({.without = {"sio29_status"}});
    const std::string message =
        std::string("Error opening") + velkorn::lpcRegisters + "sio29_status";

    auto record = velkorn.waitRecord(message);
    EXPECT_EQ(record.fields["PRIORITY"], "3");
    EXPECT_THAT(ownFieldNames(record),
                UnorderedElementsAre("MESSAGE", "PRIORITY", "TRANSACTION_ID",
                                     "CODE_FILE", "CODE_LINE", "CODE_FUNC"));

    // Still serving, without the failed manager's object.
    auto objects =
        velkorn.bus.managedObjects(velkorn::service, velkorn::rootPath);
    EXPECT_EQ(objects.count(velkorn::handshakePath), 0U);
    EXPECT_EQ(velkorn.records(message).size(), 1U);
}

TEST(ServiceTest, WithEveryManagerFailingTheRootIsStillServed)
{
    ServicePlatform velkorn(
        {.without = {"espi-pltrstn", "aspeed-mbox", "sio29_status"}});
    const std::string handshakeFailure =
        std::string("Error opening") + velkorn::lpcRegisters + "sio29_status";
    velkorn.waitRecord(handshakeFailure);

    std::vector<std::string> errors;
    for (auto& record : velkorn.platform.journal())
    {
        if (record.fields["PRIORITY"] == "3")
        {
            errors.push_back(record.fields["MESSAGE"]);
        }
    }
    EXPECT_THAT(errors, testing::ElementsAre("Couldn't open eSPI dev",
                                             "Couldn't open mailbox dev",
                                             handshakeFailure));
    std::string xml =
        velkorn.bus.introspect(velkorn::service, velkorn::rootPath);
    EXPECT_NE(xml.find("xyz.openbmc_project.Velkorn"), std::string::npos);
    auto objects =
        velkorn.bus.managedObjects(velkorn::service, velkorn::rootPath);
    for (const auto& [path, interfaces] : objects)
    {
        EXPECT_EQ(path, velkorn::rootPath) << "published by a failed manager";
    }
}

TEST(ServiceTest, NameHeldByAnOwnerThatKeepsItEndsTheServiceBeforePublishing)
{
    ServicePlatform velkorn({.startService = false});
    velkorn.bus.requestName(velkorn::service, 0); // no replacement allowed
    velkorn.bus.watch(sim::objectManagerRule(velkorn::rootPath));
    // A connection that goes away: the daemon announces it after having
    // routed everything that connection sent.
    velkorn.bus.watch("type='signal',sender='org.freedesktop.DBus',"
                      "member='NameOwnerChanged',arg2=''");

    velkorn.platform.startService();
    EXPECT_NE(velkorn.platform.waitExit(10s), 0);

    auto events = velkorn.platform.events();
    EXPECT_EQ(std::count_if(events.begin(), events.end(),
                            [](const std::string& e)
                            { return e.rfind("write ", 0) == 0; }),
              0)
        << "a manager ran without the name";
    auto member = [&velkorn](const std::string& name)
    {
        const auto& signals = velkorn.bus.signals();
        return std::count_if(signals.begin(), signals.end(),
                             [&name](const sim::Signal& s)
                             { return s.member == name; });
    };
    ASSERT_TRUE(velkorn.bus.waitUntil(
        [&] { return member("NameOwnerChanged") > 0; }, 10s));
    EXPECT_EQ(member("InterfacesAdded"), 0);
    EXPECT_EQ(velkorn.waitForOwner(velkorn::service), velkorn.bus.uniqueName());
}

TEST(ServiceTest, NameHeldByAnOwnerThatAllowsReplacementIsTakenOver)
{
    ServicePlatform velkorn({.startService = false});
    velkorn.bus.requestName(velkorn::service, SD_BUS_NAME_ALLOW_REPLACEMENT);
    const std::string mine = velkorn.bus.uniqueName();

    velkorn.platform.startService();
    velkorn.platform.waitEvent(
        [](std::string_view e) { return e == "write sio29_status 10"; }, 10s);
    std::string owner = velkorn.waitForOwner(velkorn::service);
    EXPECT_NE(owner, mine);
    EXPECT_NO_THROW(
        velkorn.bus.introspect(velkorn::service, velkorn::rootPath));
}

// ---- restart
// -----------------------------------------------------------------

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
            values[path] = bus.getProperty<uint8_t>(
                velkorn::service, path, "xyz.openbmc_project.Misc.Mailbox",
                "Value");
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

TEST(ServiceTest, KilledServiceComesBackWithTheHardwareAsItIsNow)
{
    const sim::PlatformOptions options{.mailboxSize = 4};
    if (sim::Platform::wrapsService(options))
    {
        // SIGKILL would end the wrapper (valgrind runs in the service's
        // process) before it writes the summary that judges the run.
        GTEST_SKIP() << "kills the service, and so its wrapper";
    }
    ServicePlatform velkorn(options);
    // Every change of the objects wakes the waits below.
    velkorn.bus.watch(sim::objectManagerRule(velkorn::rootPath));
    velkorn.bus.watch(sim::propertiesChangedBelowRule(velkorn::rootPath));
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

    ASSERT_EQ(::kill(velkorn.platform.servicePid(), SIGKILL), 0);
    velkorn.platform.waitEvent(
        [](std::string_view e) { return e == "killed 9"; }, 10s);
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
    EXPECT_TRUE(velkorn.bus.getProperty<bool>(
        velkorn::service, "/xyz/openbmc_project/misc/platform_state",
        "xyz.openbmc_project.State.Host.Misc", "CoreBiosDone"));
}

} // namespace
} // namespace test
