/*
 * Runs the service on a simulated platform and checks what it shows the outside world: its bus
 * name and objects, its journal errors, its status line and its command line. Each test builds its
 * own ServicePlatform, so no state passes between tests. Faults come from the options, which leave
 * out devices or registers or hold back the start so that the test can claim the bus name first.
 * The checks then wait for an event, a record or the exit before they read the bus, the journal or
 * the event list, because those reads take a single snapshot. The two parameterized suites run one
 * body over a table of start-up faults and one over a table of command lines.
 */
#include "service-platform.hpp"
#include "state-dir.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string_view>

namespace test
{
namespace
{

using testing::Contains;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::UnorderedElementsAre;

// True when the introspection XML has the interface with only whitespace
// between its opening and closing tags.
bool declaresEmptyInterface(std::string_view xml, std::string_view name)
{
    // The whole opening tag is matched, up to its closing bracket, so a name that merely begins
    // with `name` is not taken for it.
    const std::string open = "<interface name=\"" + std::string(name) + "\">";
    const size_t start = xml.find(open);
    if (start == std::string_view::npos)
    {
        return false;
    }
    // Finds the first character after the tag that is not whitespace. For "<interface name="A">\n
    // </interface>" that is the "<" of the closing tag, giving true; with a method inside it is
    // the "<" of "<method", giving false. If only whitespace follows, the result is npos, and it
    // must be tested before substr, which throws on a position past the end.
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
    // The object list is fetched once, without a retry, so the test first waits for the register
    // write that shows the handshake part at work.
    velkorn.platform.waitEvent(
        [](std::string_view e) { return e == "write sio29_status 10"; }, 10s);

    auto objects =
        velkorn.bus.managedObjects(velkorn::service, velkorn::rootPath);
    // Fatal on purpose: the operator[] below would insert an empty entry for a missing path and
    // hide the real cause.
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
    // There is no space after "opening", and lpcRegisters ends in a slash, so the text runs "Error
    // opening/sys/devices/..." up to "sio29_status".
    const std::string message =
        std::string("Error opening") + velkorn::lpcRegisters + "sio29_status";

    auto record = velkorn.waitRecord(message);
    EXPECT_EQ(record.fields["PRIORITY"], "3");
    // The match is exact in both directions: an extra field fails the test just as a missing one
    // does.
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
    // The handshake error is the last of the three expected below, so once it is in, the journal
    // can be read a single time.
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
    // An empty result passes too; only a path other than the root is an error.
    for (const auto& [path, interfaces] : objects)
    {
        EXPECT_EQ(path, velkorn::rootPath) << "published by a failed manager";
    }
}

TEST(ServiceTest, NameHeldByAnOwnerThatKeepsItEndsTheServiceBeforePublishing)
{
    ServicePlatform velkorn({.startService = false});
    velkorn.bus.requestName(velkorn::service, 0); // no replacement allowed
    // Both watches are set before the service starts, so that nothing it publishes early can be
    // missed.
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
    // Fetches the signals afresh at each call, so the wait below sees new arrivals.
    auto member = [&velkorn](const std::string& name)
    {
        const auto& signals = velkorn.bus.signals();
        return std::count_if(signals.begin(), signals.end(),
                             [&name](const sim::Signal& s)
                             { return s.member == name; });
    };
    // This must come before the InterfacesAdded check: a count of zero right after the exit could
    // just mean that the signal had not been read yet.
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
    // waitForOwner is content with any owner, and the test's own connection is one already.
    // Waiting for the register write first ensures the service has got past taking the name.
    velkorn.platform.waitEvent(
        [](std::string_view e) { return e == "write sio29_status 10"; }, 10s);
    std::string owner = velkorn.waitForOwner(velkorn::service);
    EXPECT_NE(owner, mine);
    EXPECT_NO_THROW(
        velkorn.bus.introspect(velkorn::service, velkorn::rootPath));
}

// ---- the status line it gives systemd

struct StatusCase
{
    std::string name;
    std::vector<std::string> without;
    // The plain text; the test escapes it before comparing, as the event list holds it escaped.
    std::string status;
};

class StartupStatusTest : public testing::TestWithParam<StatusCase>
{
};

TEST_P(StartupStatusTest, NamesEachPartLeftOutWithItsError)
{
    ServicePlatform velkorn({.without = GetParam().without});
    // The result is the index of the matching event, used below to compare the whole line and not
    // just its prefix.
    size_t sent = velkorn.platform.waitEvent(
        [](std::string_view e) { return e.starts_with("service-status "); },
        10s);
    EXPECT_EQ(velkorn.platform.events()[sent],
              "service-status " + sim::escape(GetParam().status));
    // The newlines on both sides make this a whole-line match, so a status with more text after it
    // would fail.
    EXPECT_THAT(
        velkorn.platform.ctl({"status"}),
        HasSubstr("\nservice-status " + sim::escape(GetParam().status) + "\n"));
}

// One missing part changes the wording from "running with" to "running without", and then only the
// missing parts are listed, each with its error in brackets. With eSPI and mailbox gone, the
// handshake is not mentioned.
INSTANTIATE_TEST_SUITE_P(
    Parts, StartupStatusTest,
    testing::Values(
        StatusCase{
            "EveryPart", {}, "running with platform state, mailbox, handshake"},
        StatusCase{"WithoutPlatformStateAndMailbox",
                   {"espi-pltrstn", "aspeed-mbox"},
                   "running without platform state (Couldn't open eSPI dev), "
                   "mailbox (Couldn't open mailbox dev)"},
        StatusCase{"WithoutHandshake",
                   {"sio29_status"},
                   std::string("running without handshake (Error opening") +
                       velkorn::lpcRegisters + "sio29_status)"}),
    [](const auto& info) { return info.param.name; });

// ---- its command line

struct ArgumentsCase
{
    std::string name;
    std::vector<std::string> arguments;
    // Also selects the checks: 0 expects an answer on standard output and nothing on standard
    // error, other values the reverse.
    int exitStatus;
    // Compared as a prefix, so "velkorn 0." leaves the rest of the version open.
    std::string firstLine; // of standard output; empty: nothing written
};

class ArgumentsTest : public testing::TestWithParam<ArgumentsCase>
{
};

// Answered or refused before anything is opened: no device, no register,
// no line, no bus name, no record.
TEST_P(ArgumentsTest, AreAnsweredOrRefusedWithoutOpeningAnything)
{
    ServicePlatform velkorn({.serviceArguments = GetParam().arguments});
    // Waiting for the exit first means the events and standard error read below are complete.
    EXPECT_EQ(velkorn.platform.waitExit(10s), GetParam().exitStatus);

    std::vector<std::string> output;
    for (const auto& event : velkorn.platform.events())
    {
        EXPECT_FALSE(event.starts_with("espi-open") ||
                     event.starts_with("mbox-open") ||
                     event.starts_with("read ") || event.starts_with("gpio ") ||
                     event.starts_with("service-status "))
            << event;
        if (event.starts_with("stdout "))
        {
            // Drops the seven characters of "stdout ", so "stdout Usage: velkorn" becomes "Usage:
            // velkorn".
            output.push_back(event.substr(7));
        }
    }
    EXPECT_THAT(velkorn.platform.journal(), IsEmpty());
    // No owner is expected, so a zero deadline avoids sitting out the default ten seconds.
    EXPECT_EQ(velkorn.waitForOwner(velkorn::service, 0ms), "");

    std::ifstream stderrFile(sim::state_dir::pathIn(
        velkorn.platform.dir(), sim::state_dir::serviceStderr));
    // The extra parentheses around the first argument keep this from being parsed as a function
    // declaration.
    const std::string errors((std::istreambuf_iterator<char>(stderrFile)),
                             std::istreambuf_iterator<char>());
    if (GetParam().exitStatus == 0)
    {
        // Fatal, because front() on an empty vector is undefined.
        ASSERT_FALSE(output.empty());
        EXPECT_TRUE(output.front().starts_with(GetParam().firstLine))
            << output.front();
        EXPECT_EQ(errors, "");
    }
    else
    {
        EXPECT_THAT(output, IsEmpty());
        EXPECT_THAT(errors, HasSubstr("Usage: velkorn [--config FILE]"));
    }
}

// HelpWithAWord shows that a valid option does not excuse a stray word after it: the whole line is
// refused with status 2.
INSTANTIATE_TEST_SUITE_P(
    Words, ArgumentsTest,
    testing::Values(ArgumentsCase{"Help", {"--help"}, 0, "Usage: velkorn"},
                    ArgumentsCase{"ShortHelp", {"-h"}, 0, "Usage: velkorn"},
                    ArgumentsCase{"Version", {"--version"}, 0, "velkorn 0."},
                    ArgumentsCase{"UnknownOption", {"--bogus"}, 2, ""},
                    ArgumentsCase{"Word", {"start"}, 2, ""},
                    ArgumentsCase{"HelpWithAWord", {"--help", "now"}, 2, ""}),
    [](const auto& info) { return info.param.name; });

} // namespace
} // namespace test
