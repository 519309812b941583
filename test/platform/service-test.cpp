#include "service-platform.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string_view>

namespace test
{
namespace
{

using testing::Contains;
using testing::UnorderedElementsAre;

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

} // namespace
} // namespace test
